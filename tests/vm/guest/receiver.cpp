// receiver: an ALSA sequencer client that logs every event and connection reaching its ports, with times.
//
// Usage: receiver PORTS [hold=PORT] [pool=EVENTS]
// Creates PORTS writable MIDI ports "in-0", "in-1", ... that RtMidi counts as output ports; with
// hold=PORT, takes an exclusive connection to that port so that nobody else can connect to it; with
// pool=EVENTS, keeps room for only that many events of input, as a small client would (by default
// room for several whole sweeps).
// It prints "ready CLIENT" once its ports exist, then one line per event until SIGTERM or SIGINT:
//   TIME connect CLIENT:PORT SENDER    client SENDER connected to port CLIENT:PORT (ours or another's)
//   TIME disconnect CLIENT:PORT SENDER
//   TIME client-start CLIENT        a sequencer client appeared
//   TIME client-exit CLIENT
//   TIME note-off PORT SENDER CHANNEL NOTE VELOCITY   (CHANNEL counted from 1)
//   TIME note-on PORT SENDER CHANNEL NOTE VELOCITY
//   TIME event PORT SENDER TYPE     any other event, by its ALSA type number
//   0 overrun                       the kernel dropped events: the log is incomplete
// TIME is microseconds on a sequencer queue started with the receiver: the kernel stamps each
// event as it delivers it, so the log shows when the sender sent it, not when we read it.
#include <alsa/asoundlib.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <poll.h>

namespace {

volatile std::sig_atomic_t stopRequested = 0;

// Lets the harness end the log cleanly with SIGTERM or SIGINT.
void requestStop(int /*signal*/) { stopRequested = 1; }

// Stops with a message: the harness reads the status and the text.
[[noreturn]] void fail(const char *what, int err)
{
    std::fprintf(stderr, "receiver: %s: %s\n", what, snd_strerror(err));
    std::exit(2);
}

// Creates one of our ports, stamped with the queue's real time on every delivery.
int createPort(snd_seq_t *seq, const std::string &name, unsigned int caps, unsigned int type, int queue)
{
    snd_seq_port_info_t *info;
    snd_seq_port_info_alloca(&info);
    snd_seq_port_info_set_name(info, name.c_str());
    snd_seq_port_info_set_capability(info, caps);
    snd_seq_port_info_set_type(info, type);
    snd_seq_port_info_set_timestamping(info, 1);
    snd_seq_port_info_set_timestamp_real(info, 1);
    snd_seq_port_info_set_timestamp_queue(info, queue);
    const int err = snd_seq_create_port(seq, info);
    if (err < 0) {
        fail("cannot create port", err);
    }
    return snd_seq_port_info_get_port(info);
}

long long microseconds(const snd_seq_event_t &ev)
{
    return static_cast<long long>(ev.time.time.tv_sec) * 1000000 + ev.time.time.tv_nsec / 1000;
}

// Writes one log line for an event, in the format above.
void logEvent(const snd_seq_event_t &ev, int announcePort)
{
    const long long t = microseconds(ev);
    const int port = ev.dest.port;
    const int sender = ev.source.client;
    switch (ev.type) {
    case SND_SEQ_EVENT_PORT_SUBSCRIBED:
    case SND_SEQ_EVENT_PORT_UNSUBSCRIBED:
        // Every connection in the system is announced on the announce port, and one to our own
        // port is acknowledged again on that port: log each once, but not our own announcements.
        if (port == announcePort &&
            !(ev.data.connect.dest.client == ev.dest.client && ev.data.connect.dest.port == announcePort)) {
            std::printf("%lld %s %d:%d %d\n", t, ev.type == SND_SEQ_EVENT_PORT_SUBSCRIBED ? "connect" : "disconnect",
                        ev.data.connect.dest.client, ev.data.connect.dest.port, ev.data.connect.sender.client);
        }
        break;
    case SND_SEQ_EVENT_CLIENT_START:
    case SND_SEQ_EVENT_CLIENT_EXIT:
        std::printf("%lld %s %d\n", t, ev.type == SND_SEQ_EVENT_CLIENT_START ? "client-start" : "client-exit",
                    ev.data.addr.client);
        break;
    case SND_SEQ_EVENT_NOTEOFF:
    case SND_SEQ_EVENT_NOTEON:
        std::printf("%lld %s %d %d %d %d %d\n", t, ev.type == SND_SEQ_EVENT_NOTEOFF ? "note-off" : "note-on", port,
                    sender, ev.data.note.channel + 1, ev.data.note.note, ev.data.note.velocity);
        break;
    case SND_SEQ_EVENT_PORT_START:
    case SND_SEQ_EVENT_PORT_EXIT:
    case SND_SEQ_EVENT_PORT_CHANGE:
    case SND_SEQ_EVENT_CLIENT_CHANGE:
        break;
    default:
        std::printf("%lld event %d %d %d\n", t, port, sender, ev.type);
        break;
    }
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: receiver PORTS [hold=PORT] [pool=EVENTS]\n");
        return 2;
    }
    const int nPorts = std::atoi(argv[1]);
    int hold = -1;
    int pool = 2000; // so that a burst is never dropped while we write the log
    for (int i = 2; i < argc; ++i) {
        const std::string option = argv[i];
        if (option.rfind("hold=", 0) == 0) {
            hold = std::atoi(option.c_str() + 5);
        } else if (option.rfind("pool=", 0) == 0) {
            pool = std::atoi(option.c_str() + 5);
        } else {
            std::fprintf(stderr, "receiver: unknown option %s\n", argv[i]);
            return 2;
        }
    }

    snd_seq_t *seq;
    int err = snd_seq_open(&seq, "default", SND_SEQ_OPEN_DUPLEX, 0);
    if (err < 0) {
        fail("cannot open the sequencer", err);
    }
    snd_seq_set_client_name(seq, "receiver");
    snd_seq_set_client_pool_input(seq, pool);
    snd_seq_set_input_buffer_size(seq, std::size_t{256} * 1024);
    const int self = snd_seq_client_id(seq);

    const int queue = snd_seq_alloc_named_queue(seq, "receiver clock");
    if (queue < 0) {
        fail("cannot allocate a queue", queue);
    }
    snd_seq_start_queue(seq, queue, nullptr);
    snd_seq_drain_output(seq);

    // Our listening ports are created first, so they are numbered 0 .. PORTS-1.
    for (int i = 0; i < nPorts; ++i) {
        createPort(seq, "in-" + std::to_string(i), SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE,
                   SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION, queue);
    }
    // Neither of these is counted as an output port by RtMidi: no type, and no SUBS_WRITE.
    const int announcePort = createPort(seq, "announce", SND_SEQ_PORT_CAP_WRITE, 0, queue);
    err = snd_seq_connect_from(seq, announcePort, SND_SEQ_CLIENT_SYSTEM, SND_SEQ_PORT_SYSTEM_ANNOUNCE);
    if (err < 0) {
        fail("cannot listen to announcements", err);
    }
    if (hold >= 0) {
        const int holder = createPort(seq, "hold", SND_SEQ_PORT_CAP_READ, 0, queue);
        snd_seq_port_subscribe_t *sub;
        snd_seq_port_subscribe_alloca(&sub);
        snd_seq_addr_t from{static_cast<unsigned char>(self), static_cast<unsigned char>(holder)};
        snd_seq_addr_t to{static_cast<unsigned char>(self), static_cast<unsigned char>(hold)};
        snd_seq_port_subscribe_set_sender(sub, &from);
        snd_seq_port_subscribe_set_dest(sub, &to);
        snd_seq_port_subscribe_set_exclusive(sub, 1);
        err = snd_seq_subscribe_port(seq, sub);
        if (err < 0) {
            fail("cannot hold the port", err);
        }
    }

    std::signal(SIGTERM, requestStop);
    std::signal(SIGINT, requestStop);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::printf("ready %d\n", self);

    std::vector<pollfd> fds(snd_seq_poll_descriptors_count(seq, POLLIN));
    snd_seq_poll_descriptors(seq, fds.data(), fds.size(), POLLIN);
    while (stopRequested == 0) {
        if (poll(fds.data(), fds.size(), -1) < 0) {
            continue; // interrupted by a signal: look at the flag again
        }
        snd_seq_event_t *ev;
        while ((err = snd_seq_event_input(seq, &ev)) >= 0) {
            logEvent(*ev, announcePort);
            if (snd_seq_event_input_pending(seq, 0) == 0) {
                break;
            }
        }
        if (err == -ENOSPC) {
            std::printf("0 overrun\n"); // the kernel dropped events: the log is incomplete
        }
    }
    snd_seq_close(seq);
    return 0;
}
