// player: the keyboard of the test VM's synthesizer rows: hold and release notes at a sequencer port, as one that stays connected.
//
// Usage: player PORT
// Connects a port of its own to PORT (CLIENT:PORT, the client by name or number), waits 200 ms,
// prints "ready", then reads lines from standard input until its end, each sent at once:
//   on CHANNEL KEY VELOCITY    a Note On (CHANNEL counted from 1)
//   off CHANNEL KEY            a Note Off (velocity 64)
// It stays connected until standard input ends, as a keyboard's cable does. The wait after the
// connection keeps the kernel's notice of it (which the synthesizer's client gets) apart from the
// first note: a synthesizer that decodes both in one read may lose the note (amsynth does).
#include <alsa/asoundlib.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>

#include <unistd.h>

namespace {

// Stops with a message: the guest's log shows it.
[[noreturn]] void fail(const std::string &what, int err)
{
    std::fprintf(stderr, "player: %s: %s\n", what.c_str(), snd_strerror(err));
    std::exit(2);
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: player PORT\n");
        return 2;
    }
    snd_seq_t *seq;
    int err = snd_seq_open(&seq, "default", SND_SEQ_OPEN_OUTPUT, 0);
    if (err < 0) {
        fail("cannot open the sequencer", err);
    }
    snd_seq_set_client_name(seq, "player");
    const int port = snd_seq_create_simple_port(seq, "keys", SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ,
                                                SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
    if (port < 0) {
        fail("cannot make a port", port);
    }
    snd_seq_addr_t dest;
    if ((err = snd_seq_parse_address(seq, &dest, argv[1])) < 0) {
        fail(std::string("no port ") + argv[1], err);
    }
    if ((err = snd_seq_connect_to(seq, port, dest.client, dest.port)) < 0) {
        fail(std::string("cannot connect to ") + argv[1], err);
    }
    usleep(200000);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::printf("ready\n");

    for (std::string line; std::getline(std::cin, line);) {
        std::istringstream words(line);
        std::string kind;
        int channel = 0, key = 0, velocity = 64;
        words >> kind >> channel >> key;
        if (kind == "on") {
            words >> velocity;
        }
        if (!words || (kind != "on" && kind != "off") || channel < 1 || channel > 16 || key < 0 || key > 127 ||
            velocity < 0 || velocity > 127) {
            std::fprintf(stderr, "player: not a note: %s\n", line.c_str());
            return 2;
        }
        snd_seq_event_t ev;
        snd_seq_ev_clear(&ev);
        snd_seq_ev_set_source(&ev, port);
        snd_seq_ev_set_subs(&ev);
        snd_seq_ev_set_direct(&ev);
        if (kind == "on") {
            snd_seq_ev_set_noteon(&ev, channel - 1, key, velocity);
        } else {
            snd_seq_ev_set_noteoff(&ev, channel - 1, key, 64);
        }
        if ((err = snd_seq_event_output_direct(seq, &ev)) < 0) {
            fail("cannot send a note", err);
        }
    }
    snd_seq_close(seq);
    return 0;
}
