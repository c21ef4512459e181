// launch: write the receiver's clock into a file, then become the program to be measured.
//
// Usage: launch STAMPFILE PROGRAM [ARG...]
// The clock is the queue that the receiver stamps its log with, so the stamp tells, on the same
// time line as the log, when the program was started.
#include <alsa/asoundlib.h>

#include <cstdio>

#include <unistd.h>

int main(int argc, char *argv[])
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: launch STAMPFILE PROGRAM [ARG...]\n");
        return 2;
    }
    snd_seq_t *seq;
    if (snd_seq_open(&seq, "default", SND_SEQ_OPEN_OUTPUT, 0) < 0) {
        std::fprintf(stderr, "launch: cannot open the sequencer\n");
        return 2;
    }
    const int queue = snd_seq_query_named_queue(seq, "receiver clock");
    snd_seq_queue_status_t *status;
    snd_seq_queue_status_alloca(&status);
    if (queue < 0 || snd_seq_get_queue_status(seq, queue, status) < 0) {
        std::fprintf(stderr, "launch: the receiver's clock is not running\n");
        return 2;
    }
    snd_seq_close(seq);

    const snd_seq_real_time_t *now = snd_seq_queue_status_get_real_time(status);
    FILE *stamp = std::fopen(argv[1], "w");
    if (stamp == nullptr) {
        std::perror("launch");
        return 2;
    }
    std::fprintf(stamp, "%lld\n", static_cast<long long>(now->tv_sec) * 1000000 + now->tv_nsec / 1000);
    std::fclose(stamp);

    execvp(argv[2], argv + 2);
    std::perror("launch");
    return 127;
}
