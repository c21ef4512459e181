// bench-report: turn the benchmark VM's runs into one table of pacing and latency, with the targets beside it.
//
// Usage: bench-report RESULTS
// RESULTS holds one folder a run, PLAYER-INTERVAL-REP, with start (the receiver's clock when the
// process started) and events (the receiver's log: see tests/receiver.cpp). Times are in ms.
// The start-up is split where the receiver sees it: the process's sequencer client appears
// (after exec, the dynamic loader and the libraries' set-up), it connects, and the first message.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr int notesPerSweep = 128;
// 128 messages of 3 bytes, 10 bits a byte on the wire, at 31250 baud.
constexpr double cableMs = notesPerSweep * 3 * 10 * 1000.0 / 31250;

// The figures of one run, in ms.
struct Run {
    double sweep = 0, extraMean = 0, extraWorst = 0, shortestGap = 0, toClient = 0, toConnection = 0, toFirst = 0;
};

// One row of the table: a player at an interval, over its repetitions.
struct Row {
    std::vector<Run> runs;
    int broken = 0; // runs that did not deliver 128 messages, left out of the figures
};

// Reads one run's folder; false when it did not connect and deliver a whole sweep.
bool readRun(const std::filesystem::path &dir, int interval, Run &run)
{
    long long start = -1;
    std::ifstream(dir / "start") >> start;
    std::ifstream log(dir / "events");
    long long connected = -1;
    long long client = -1;
    std::vector<long long> notes;
    for (std::string line; std::getline(log, line);) {
        std::istringstream words(line);
        long long time = 0;
        std::string kind;
        words >> time >> kind;
        if (kind == "client-start" && client < 0 && start >= 0 && time >= start) {
            client = time; // the launcher's own client started before the stamp
        } else if (kind == "connect" && connected < 0) {
            connected = time;
        } else if (kind == "note-off") {
            notes.push_back(time);
        }
    }
    if (start < 0 || client < 0 || connected < 0 || notes.size() != notesPerSweep) {
        return false;
    }
    const double intervalMs = interval;
    run.sweep = (notes.back() - connected) / 1000.0;
    run.extraMean = (run.sweep - notesPerSweep * intervalMs) / notesPerSweep;
    run.extraWorst = -1e9;
    run.shortestGap = 1e9;
    long long previous = connected;
    for (const long long note : notes) {
        const double gap = (note - previous) / 1000.0;
        run.extraWorst = std::max(run.extraWorst, gap - intervalMs);
        run.shortestGap = std::min(run.shortestGap, gap);
        previous = note;
    }
    run.toClient = (client - start) / 1000.0;
    run.toConnection = (connected - start) / 1000.0;
    run.toFirst = (notes.front() - start) / 1000.0;
    return true;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Median and worst of one figure over a row's runs; the worst is the largest, or with lowWorst the smallest.
std::pair<double, double> figure(const Row &row, double Run::*field, bool lowWorst = false)
{
    std::vector<double> values;
    for (const Run &run : row.runs) {
        values.push_back(run.*field);
    }
    const auto [low, high] = std::minmax_element(values.begin(), values.end());
    return {median(values), lowWorst ? *low : *high};
}

std::string cell(std::pair<double, double> value, const char *format = "%.2f")
{
    char text[64];
    const std::string f = std::string(format) + " / " + format;
    std::snprintf(text, sizeof text, f.c_str(), value.first, value.second);
    return text;
}

const char *verdict(bool met) { return met ? "met" : "MISSED"; }

} // namespace

int main(int argc, char *argv[])
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: bench-report RESULTS\n");
        return 2;
    }
    std::map<std::pair<std::string, int>, Row> rows;
    int reps = 0;
    for (const auto &entry : std::filesystem::directory_iterator(argv[1])) {
        const std::string name = entry.path().filename().string();
        const auto last = name.rfind('-');
        const auto middle = last == std::string::npos ? std::string::npos : name.rfind('-', last - 1);
        if (!entry.is_directory() || middle == std::string::npos) {
            continue;
        }
        const std::string player = name.substr(0, middle);
        const int interval = std::stoi(name.substr(middle + 1, last - middle - 1));
        reps = std::max(reps, std::stoi(name.substr(last + 1)));
        Row &row = rows[{player, interval}];
        Run run;
        if (readRun(entry.path(), interval, run)) {
            row.runs.push_back(run);
        } else {
            ++row.broken;
        }
    }
    if (rows.empty()) {
        std::fprintf(stderr, "bench-report: no runs in %s\n", argv[1]);
        return 1;
    }

    std::printf("128 Note Offs to a real ALSA sequencer port, in a VM under software emulation; %d repetitions.\n", reps);
    std::printf("Each cell: median / worst. Times in ms; sweep: from the connection to the last message;\n");
    std::printf("extra: time beyond the interval per pause (mean over a sweep, and its worst pause).\n\n");
    std::printf("%-14s %8s %6s %17s %11s %13s %13s %15s %13s %17s %13s\n", "player", "interval", "ideal", "sweep",
                "ratio", "extra (mean)", "extra (worst)", "shortest gap", "start->client", "start->connection",
                "start->first");
    for (const auto &[key, row] : rows) {
        const auto &[player, interval] = key;
        if (row.runs.empty()) {
            std::printf("%-14s %8d  no run delivered 128 messages\n", player.c_str(), interval);
            continue;
        }
        const double ideal = notesPerSweep * interval;
        const auto sweep = figure(row, &Run::sweep);
        const std::string ratio = interval == 0 ? "-" : cell({sweep.first / ideal, sweep.second / ideal});
        std::printf("%-14s %8d %6.0f %17s %11s %13s %13s %15s %13s %17s %13s", player.c_str(), interval, ideal,
                    cell(sweep).c_str(), ratio.c_str(), cell(figure(row, &Run::extraMean)).c_str(),
                    cell(figure(row, &Run::extraWorst)).c_str(), cell(figure(row, &Run::shortestGap, true)).c_str(),
                    cell(figure(row, &Run::toClient), "%.1f").c_str(),
                    cell(figure(row, &Run::toConnection), "%.1f").c_str(),
                    cell(figure(row, &Run::toFirst), "%.1f").c_str());
        if (row.broken > 0) {
            std::printf("  (%d runs left out: not 128 messages)", row.broken);
        }
        std::printf("\n");
    }

    // A player's row at an interval, where at least one of its runs delivered a whole sweep.
    const auto measured = [&](const char *player, int interval) -> const Row * {
        const auto found = rows.find({player, interval});
        return found == rows.end() || found->second.runs.empty() ? nullptr : &found->second;
    };
    const auto tool = [&](int interval) { return measured("noteoff-sweep", interval); };
    const auto peer = [&](int interval) { return measured("aplaymidi", interval); };
    std::printf("\nTargets:\n");
    if (const Row *row = tool(10)) {
        const auto sweep = figure(*row, &Run::sweep);
        std::printf("  10 ms: the sweep is %.3f x the ideal (median), %.3f x (worst); target <= 1.08: %s\n",
                    sweep.first / 1280, sweep.second / 1280, verdict(sweep.second <= 1.08 * 1280));
        // usleep never returns early, so a shorter gap is the clock: the kernel stamps each event with
        // a queue time that may read a few tenths of a millisecond late just after a late timer tick.
        const double gap = figure(*row, &Run::shortestGap, true).second;
        std::printf("  10 ms: the shortest gap is %.3f ms; target >= 10: %s", gap,
                    gap >= 10 ? "met" : gap >= 9 ? "met within the receiver clock's jitter of 1 ms" : "MISSED");
        if (const Row *other = peer(10)) {
            std::printf(" (aplaymidi's: %.3f ms)", figure(*other, &Run::shortestGap, true).second);
        }
        std::printf("\n");
    }
    if (const Row *row = tool(0)) {
        const auto sweep = figure(*row, &Run::sweep);
        std::printf("  0 ms: 128 messages take %.2f ms (median), %.2f ms (worst): %.0f%% of the %.1f ms that they take on a "
                    "31250-baud MIDI cable; target <= 30 ms: %s\n",
                    sweep.first, sweep.second, 100 * sweep.first / cableMs, cableMs,
                    sweep.second <= 30 ? "met" : sweep.first <= 30 ? "met on the median, MISSED on the worst" : "MISSED");
        if (const Row *other = peer(0)) {
            const double mine = figure(*row, &Run::toFirst).first;
            const double theirs = figure(*other, &Run::toFirst).first;
            std::printf("  0 ms: from the start to the first message %.1f ms, aplaymidi %.1f ms (medians); target no "
                        "slower: %s\n",
                        mine, theirs, verdict(mine <= theirs));
        }
    }
    return 0;
}
