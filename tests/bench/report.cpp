// bench-report: turn the benchmark VM's runs into one table of pacing and latency, with the targets beside it.
//
// Usage: bench-report RESULTS [PLOTDATA]
// RESULTS holds AT/PLAYER-INTERVAL-REP folders, AT being seq (the receiver's port) or device (the
// USB synthesizer), with start (launch's stamps), events (the receiver's log: see
// tests/vm/guest/receiver.cpp) and, for the device, device (see tests/vm/guest/synth.cpp); and startup/PROGRAM-N
// files, launch's stamps of the tool's usage run with RtMidi and without; no-device, where the
// VM's kernel could not make the USB synthesizer, says why. Times are in ms.
// The start-up is split where the receiver sees it: the process's sequencer client appears
// (after exec, the dynamic loader and the libraries' set-up), it connects, and the first message.
// PLOTDATA, if given, gets the gap before each message in the first repetition, one block an
// interval, for tests/bench/gaps.gp.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace {

constexpr int notesPerSweep = 128;
// A high-speed USB microframe: the device gets what the host sends in steps of this, in ms.
constexpr double microframeMs = 0.125;
const std::vector<int> intervals = {0, 1, 10};
const std::vector<std::string> players = {"noteoff-sweep", "aplaymidi"};
const std::vector<std::string> places = {"seq", "device"};

// The figures of one run, in ms, and the gap before each message.
struct Run {
    double sweep = 0, extraMean = 0, extraWorst = 0, shortestGap = 0, shortGaps = 0, toClient = 0, toConnection = 0,
           toFirst = 0;
    std::vector<double> gaps;
};

// One row of the table: a player at an interval and a place, over its repetitions.
struct Row {
    std::map<int, Run> runs; // by repetition
    int broken = 0;          // runs that did not deliver 128 messages, left out of the figures
};
using Key = std::tuple<int, std::string, std::string>; // interval, player, place

// The times of the messages that the USB synthesizer received, in its log's order: each message
// is three bytes, stamped with the time of the chunk that brought its first byte.
std::vector<long long> deviceTimes(const std::filesystem::path &path)
{
    std::vector<long long> times;
    std::ifstream log(path);
    long long bytes = 0;
    for (std::string line; std::getline(log, line);) {
        std::istringstream words(line);
        long long time = 0;
        if (!(words >> time)) {
            continue;
        }
        for (std::string hex; words >> hex; ++bytes) {
            if (bytes % 3 == 0) {
                times.push_back(time);
            }
        }
    }
    return times;
}

// Reads one run's folder; false when it did not connect and deliver a whole sweep.
bool readRun(const std::filesystem::path &dir, bool atDevice, int interval, Run &run)
{
    long long queueStart = -1, monoStart = -1;
    std::ifstream(dir / "start") >> queueStart >> monoStart;
    std::ifstream log(dir / "events");
    long long connected = -1;
    long long client = -1;
    std::vector<long long> notes;
    for (std::string line; std::getline(log, line);) {
        std::istringstream words(line);
        long long time = 0;
        std::string kind;
        words >> time >> kind;
        if (kind == "client-start" && client < 0 && queueStart >= 0 && time >= queueStart) {
            client = time; // the launcher's own client started before the stamp
        } else if (kind == "connect" && connected < 0) {
            connected = time;
        } else if (kind == "note-off") {
            notes.push_back(time);
        }
    }
    if (atDevice) {
        // The device stamps on CLOCK_MONOTONIC: put its messages on the receiver's time line.
        notes = deviceTimes(dir / "device");
        for (long long &note : notes) {
            note += queueStart - monoStart;
        }
    }
    if (queueStart < 0 || client < 0 || connected < 0 || notes.size() != notesPerSweep) {
        return false;
    }
    const double intervalMs = interval;
    run.sweep = (notes.back() - connected) / 1000.0;
    run.extraMean = (run.sweep - notesPerSweep * intervalMs) / notesPerSweep;
    run.extraWorst = -1e9;
    run.shortestGap = 1e9;
    long long previous = connected;
    for (std::size_t i = 0; i < notes.size(); ++i) {
        const double gap = (notes[i] - previous) / 1000.0;
        run.gaps.push_back(gap);
        run.extraWorst = std::max(run.extraWorst, gap - intervalMs);
        run.shortestGap = std::min(run.shortestGap, gap);
        if (i > 0 && gap < intervalMs - microframeMs) { // between messages, not after the connection
            ++run.shortGaps;
        }
        previous = notes[i];
    }
    run.toClient = (client - queueStart) / 1000.0;
    run.toConnection = (connected - queueStart) / 1000.0;
    run.toFirst = (notes.front() - queueStart) / 1000.0;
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
    for (const auto &[rep, run] : row.runs) {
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

// Median time in ms from the start to the end of one program's start-up runs; -1 when there are none.
double startup(const std::filesystem::path &dir, const std::string &program)
{
    std::vector<double> times;
    if (std::filesystem::is_directory(dir)) {
        for (const auto &entry : std::filesystem::directory_iterator(dir)) {
            const std::string name = entry.path().filename().string();
            if (name.rfind(program + "-", 0) == 0) {
                long long queue = 0, start = 0, end = 0;
                std::ifstream(entry.path()) >> queue >> start >> end;
                times.push_back((end - start) / 1000.0);
            }
        }
    }
    return times.empty() ? -1 : median(times);
}

// Writes the gaps of the first repetition, one block an interval, one column a player and place.
void writePlotData(const std::string &path, const std::map<Key, Row> &rows)
{
    std::ofstream out(path);
    for (const int interval : intervals) {
        out << "# interval " << interval << " ms: message, then the gap before it in ms for";
        std::vector<const Run *> columns;
        for (const std::string &player : players) {
            for (const std::string &place : places) {
                out << ' ' << player << '@' << place;
                const auto row = rows.find({interval, player, place});
                const bool has = row != rows.end() && row->second.runs.count(1) != 0;
                columns.push_back(has ? &row->second.runs.at(1) : nullptr);
            }
        }
        out << '\n';
        for (int i = 0; i < notesPerSweep; ++i) {
            out << i + 1;
            for (const Run *run : columns) {
                if (run != nullptr) {
                    out << ' ' << run->gaps[i];
                } else {
                    out << " NaN";
                }
            }
            out << '\n';
        }
        out << "\n\n";
    }
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: bench-report RESULTS [PLOTDATA]\n");
        return 2;
    }
    const std::filesystem::path results = argv[1];
    std::map<Key, Row> rows;
    int reps = 0;
    for (const std::string &place : places) {
        if (!std::filesystem::is_directory(results / place)) {
            continue;
        }
        for (const auto &entry : std::filesystem::directory_iterator(results / place)) {
            const std::string name = entry.path().filename().string();
            const auto last = name.rfind('-');
            const auto middle = last == std::string::npos ? std::string::npos : name.rfind('-', last - 1);
            if (!entry.is_directory() || middle == std::string::npos) {
                continue;
            }
            const std::string player = name.substr(0, middle);
            const int interval = std::stoi(name.substr(middle + 1, last - middle - 1));
            const int rep = std::stoi(name.substr(last + 1));
            reps = std::max(reps, rep);
            Row &row = rows[{interval, player, place}];
            Run run;
            if (readRun(entry.path(), place == "device", interval, run)) {
                row.runs[rep] = run;
            } else {
                ++row.broken;
            }
        }
    }
    if (rows.empty()) {
        std::fprintf(stderr, "bench-report: no runs in %s\n", argv[1]);
        return 1;
    }

    std::printf("128 Note Offs to a real ALSA sequencer port (seq) and to a USB MIDI synthesizer (device), in a VM\n");
    std::printf("under software emulation; %d repetitions. Each cell: median / worst. Times in ms; sweep: from the\n", reps);
    std::printf("connection to the last message; extra: time beyond the interval per pause (mean over a sweep, and\n");
    std::printf("its worst pause); short gaps: gaps shorter than the interval less one USB microframe (0.125 ms).\n");
    std::printf("Only ratios between runs of one benchmark count: absolute figures under emulation vary between machines.\n\n");
    std::printf("%-14s %-6s %8s %6s %17s %11s %13s %13s %15s %10s %13s %17s %13s\n", "player", "at", "interval", "ideal",
                "sweep", "ratio", "extra (mean)", "extra (worst)", "shortest gap", "short gaps", "start->client",
                "start->connection", "start->first");
    for (const auto &[key, row] : rows) {
        const auto &[interval, player, place] = key;
        if (row.runs.empty()) {
            std::printf("%-14s %-6s %8d  no run delivered 128 messages\n", player.c_str(), place.c_str(), interval);
            continue;
        }
        const double ideal = notesPerSweep * interval;
        const auto sweep = figure(row, &Run::sweep);
        const std::string ratio = interval == 0 ? "-" : cell({sweep.first / ideal, sweep.second / ideal});
        std::printf("%-14s %-6s %8d %6.0f %17s %11s %13s %13s %15s %10s %13s %17s %13s", player.c_str(), place.c_str(),
                    interval, ideal, cell(sweep).c_str(), ratio.c_str(), cell(figure(row, &Run::extraMean)).c_str(),
                    cell(figure(row, &Run::extraWorst)).c_str(), cell(figure(row, &Run::shortestGap, true), "%.3f").c_str(),
                    cell(figure(row, &Run::shortGaps), "%.0f").c_str(), cell(figure(row, &Run::toClient), "%.1f").c_str(),
                    cell(figure(row, &Run::toConnection), "%.1f").c_str(),
                    cell(figure(row, &Run::toFirst), "%.1f").c_str());
        if (row.broken > 0) {
            std::printf("  (%d runs left out: not 128 messages)", row.broken);
        }
        std::printf("\n");
    }
    if (argc == 3) {
        writePlotData(argv[2], rows);
    }

    // A player's row at an interval and a place, where at least one of its runs delivered a whole sweep.
    const auto measured = [&](const char *player, int interval, const char *place) -> const Row * {
        const auto found = rows.find({interval, player, place});
        return found == rows.end() || found->second.runs.empty() ? nullptr : &found->second;
    };
    std::printf("\nTargets:\n");
    const Row *tool0 = measured("noteoff-sweep", 0, "seq");
    const Row *peer0 = measured("aplaymidi", 0, "seq");
    if (tool0 != nullptr && peer0 != nullptr) {
        const double mine = figure(*tool0, &Run::sweep).first;
        const double theirs = figure(*peer0, &Run::sweep).first;
        // No target: the tool wakes up and sends 128 times, one system call pair each, where aplaymidi hands
        // the kernel's queue one batch; the ratio follows the machine's load and kernel, not the tool.
        std::printf("  0 ms: the sweep takes %.2f ms, aplaymidi's %.2f ms (medians); no target: it is 128 wake-ups and "
                    "sends, one at a time, where aplaymidi queues one batch\n",
                    mine, theirs);
    }
    const Row *tool10 = measured("noteoff-sweep", 10, "seq");
    const Row *peer10 = measured("aplaymidi", 10, "seq");
    if (tool10 != nullptr) {
        const auto sweep = figure(*tool10, &Run::sweep);
        std::printf("  10 ms: the sweep is %.3f x the ideal (median), %.3f x (worst)", sweep.first / 1280, sweep.second / 1280);
        if (peer10 != nullptr) {
            std::printf(", %.3f x aplaymidi's (medians)", sweep.first / figure(*peer10, &Run::sweep).first);
        }
        std::printf("; no target: it is the interval plus the kernel's wake-up time, per pause\n");
    }
    std::ifstream noDevice(results / "no-device");
    for (std::string why; std::getline(noDevice, why);) {
        std::printf("  at the device: not measured: %s\n", why.c_str());
    }
    for (const int interval : intervals) {
        const Row *tool = measured("noteoff-sweep", interval, "device");
        if (tool == nullptr || interval == 0) {
            continue;
        }
        const double gap = figure(*tool, &Run::shortestGap, true).second;
        std::printf("  %d ms at the device: the shortest gap is %.3f ms, %.0f gaps short (worst run); target >= %.3f ms: %s",
                    interval, gap, figure(*tool, &Run::shortGaps).second, interval - microframeMs,
                    verdict(gap >= interval - microframeMs));
        if (const Row *peer = measured("aplaymidi", interval, "device")) {
            const double peerGap = figure(*peer, &Run::shortestGap, true).second;
            std::printf(" (aplaymidi's: %.3f ms)", peerGap);
            // A message that USB holds back shortens the gap after it for any player: when the
            // reference falls short as well, the shortfall is the USB path's.
            if (gap < interval - microframeMs && peerGap < interval - microframeMs) {
                std::printf("; aplaymidi's falls short too: the delay is on the way from the sequencer to the device");
            }
        }
        std::printf("\n");
    }
    if (tool0 != nullptr && peer0 != nullptr) {
        const double mine = figure(*tool0, &Run::toFirst).first;
        std::printf("  start to first message at 0 ms: %.1f ms, aplaymidi %.1f ms (medians)", mine,
                    figure(*peer0, &Run::toFirst).first);
        const double with = startup(results / "startup", "noteoff-sweep");
        const double without = startup(results / "startup", "no-rtmidi");
        if (with >= 0 && without >= 0) {
            std::printf("; RtMidi's libraries loading: %.1f ms of it, %.0f%% (a usage run on one CPU takes %.1f ms, %.1f ms "
                        "without RtMidi)",
                        with - without, 100 * (with - without) / mine, with, without);
        }
        std::printf("\n");
    }
    return 0;
}
