// synth: the USB synthesizer's side of the test VM: log every byte that the device receives over USB, with times.
//
// Usage: synth DEVICE
// Opens the raw MIDI input DEVICE (the USB MIDI gadget's own card, such as hw:0,0), which reads
// exactly what the host sent to the device over USB. It prints "ready" once the device is open,
// then one line per chunk that the kernel received, until SIGTERM or SIGINT:
//   TIME BYTE...      TIME in microseconds on CLOCK_MONOTONIC, the BYTEs in hex
//   unplugged         the device went away (its card was removed); the log ends there
// TIME is the kernel's stamp as the gadget driver hands the chunk over, not when we read it.
#include <alsa/asoundlib.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include <poll.h>

namespace {

volatile std::sig_atomic_t stopRequested = 0;

// Lets the harness end the log cleanly with SIGTERM or SIGINT.
void requestStop(int /*signal*/) { stopRequested = 1; }

// Stops with a message: the harness reads the status and the text.
[[noreturn]] void fail(const char *what, int err)
{
    std::fprintf(stderr, "synth: %s: %s\n", what, snd_strerror(err));
    std::exit(2);
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: synth DEVICE\n");
        return 2;
    }
    snd_rawmidi_t *in;
    int err = snd_rawmidi_open(&in, nullptr, argv[1], SND_RAWMIDI_NONBLOCK);
    if (err < 0) {
        fail("cannot open the device", err);
    }
    // Framed reads carry the kernel's time stamp of each chunk as it arrived.
    snd_rawmidi_params_t *params;
    snd_rawmidi_params_alloca(&params);
    snd_rawmidi_params_current(in, params);
    snd_rawmidi_params_set_buffer_size(in, params, 64 * 1024);
    if ((err = snd_rawmidi_params_set_read_mode(in, params, SND_RAWMIDI_READ_TSTAMP)) < 0 ||
        (err = snd_rawmidi_params_set_clock_type(in, params, SND_RAWMIDI_CLOCK_MONOTONIC)) < 0 ||
        (err = snd_rawmidi_params(in, params)) < 0) {
        fail("cannot have time stamps", err);
    }

    std::signal(SIGTERM, requestStop);
    std::signal(SIGINT, requestStop);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::printf("ready\n");

    pollfd fds[4];
    const int nfds = snd_rawmidi_poll_descriptors(in, fds, 4);
    while (stopRequested == 0) {
        if (poll(fds, static_cast<nfds_t>(nfds), -1) < 0) {
            continue; // interrupted by a signal: look at the flag again
        }
        for (;;) {
            unsigned char bytes[256];
            timespec stamp{};
            const ssize_t n = snd_rawmidi_tread(in, &stamp, bytes, sizeof bytes);
            if (n == -EAGAIN || n == 0) {
                break;
            }
            if (n == -ENODEV) {
                std::printf("unplugged\n");
                snd_rawmidi_close(in);
                return 0;
            }
            if (n < 0) {
                fail("cannot read", static_cast<int>(n));
            }
            std::printf("%lld", static_cast<long long>(stamp.tv_sec) * 1000000 + stamp.tv_nsec / 1000);
            for (ssize_t i = 0; i < n; ++i) {
                std::printf(" %02x", bytes[i]);
            }
            std::printf("\n");
        }
    }
    snd_rawmidi_close(in);
    return 0;
}
