// launch: run a program to be measured, and write down when it started and ended.
//
// Usage: launch STAMPFILE PROGRAM [ARG...]
// STAMPFILE gets one line, "QUEUE START END": the receiver's clock when the program was started
// (the sequencer queue that the receiver stamps its log with, so the stamp lies on the same time
// line as that log; -1 when no receiver runs), and CLOCK_MONOTONIC, the clock of the USB
// synthesizer's log, at its start and once it has ended; all in microseconds. Exits with the
// program's status.
#include <alsa/asoundlib.h>

#include <cstdio>
#include <ctime>

#include <sys/wait.h>
#include <unistd.h>

namespace {

long long monotonicClock()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

// How far the receiver's queue clock is ahead of CLOCK_MONOTONIC, read back to back, so that
// either log can be put on the other's time line; false when no receiver runs.
bool receiverClockOffset(long long *offset)
{
    snd_seq_t *seq;
    if (snd_seq_open(&seq, "default", SND_SEQ_OPEN_OUTPUT, 0) < 0) {
        return false;
    }
    const int queue = snd_seq_query_named_queue(seq, "receiver clock");
    snd_seq_queue_status_t *status;
    snd_seq_queue_status_alloca(&status);
    const bool running = queue >= 0 && snd_seq_get_queue_status(seq, queue, status) >= 0;
    if (running) {
        const long long mono = monotonicClock();
        const snd_seq_real_time_t *time = snd_seq_queue_status_get_real_time(status);
        *offset = static_cast<long long>(time->tv_sec) * 1000000 + time->tv_nsec / 1000 - mono;
    }
    snd_seq_close(seq);
    return running;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: launch STAMPFILE PROGRAM [ARG...]\n");
        return 2;
    }
    FILE *stamp = std::fopen(argv[1], "w");
    if (stamp == nullptr) {
        std::perror("launch");
        return 2;
    }
    long long offset = 0;
    const bool receiver = receiverClockOffset(&offset);
    const long long start = monotonicClock();
    const pid_t child = fork();
    if (child == 0) {
        execvp(argv[2], argv + 2);
        std::perror("launch");
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    std::fprintf(stamp, "%lld %lld %lld\n", receiver ? start + offset : -1, start, monotonicClock());
    std::fclose(stamp);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
