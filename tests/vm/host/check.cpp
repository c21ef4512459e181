// vm-check: check what one scenario of the test VM's run produced against what the scenario table expects.
//
// Usage: vm-check TABLE RESULTS NAME [audio]
// RESULTS is the folder that run-vm.sh unpacked; the columns of TABLE are explained at its top.
// With "audio", a synthesizer row's recording is checked instead (and its levels written into
// RESULTS/NAME/level.dat, for tests/vm/host/level.gp).
// Exits 0 when every check holds, 1 when any fails (each failure is printed), 77 when no VM ran
// here, when the guest could not set the row up for a cause in its kernel (it left NAME/skipped),
// or when the synthesizer's recording fell behind the clock (its levels then say nothing).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "skip.hpp"

namespace {

constexpr int notesPerSweep = 128;
// The receiver's clock is stamped on delivery but may read up to this much early or late.
constexpr long long jitterUs = 1000;
// The most gaps in a row that the receiver's late clock may stretch and then shorten (see checkPace).
constexpr std::size_t lateRun = 4;
// The median gap between the messages of a sweep without pauses is well under this; a real pause
// of even 8 ms before each message would not be. (The median, as a virtual CPU that the host
// stalls makes one gap as long as the stall, however long that is.)
constexpr long long burstGapUs = 8000;
// The test VM's USB may hold a message back by several ms while an earlier transfer is under
// way, so the device's gaps vary by that much, and a first message held back shortens the sweep
// as the device sees it: only its whole length is checked there, with room.
constexpr long long usbDelayUs = 50000;

struct Scenario {
    std::string name, setup, ports, args, status, out, err, events, pace;
    std::string toolPort; // a FluidSynth row's "@CLIENT:PORT" or "@none", taken off its events
};

struct Event {
    long long time = 0;
    std::string kind;
    int client = -1, port = -1, sender = -1, channel = 0, note = -1, velocity = -1;
};

int failures = 0;

// Reports one failed check; the text says what arrived and what was expected.
void fail(const std::string &what)
{
    std::cout << "FAIL: " << what << '\n';
    ++failures;
}

// "1 message" or "N messages": a fault that many messages share is reported once, with its count.
std::string messages(std::size_t count)
{
    return std::to_string(count) + (count == 1 ? " message" : " messages");
}

std::string trim(const std::string &text)
{
    const auto first = text.find_first_not_of(' ');
    const auto last = text.find_last_not_of(' ');
    return first == std::string::npos ? "" : text.substr(first, last - first + 1);
}

// Reads a whole file; a missing file reads as empty and sets *found to false.
std::string readFile(const std::string &path, bool *found = nullptr)
{
    std::ifstream in(path, std::ios::binary);
    if (found != nullptr) {
        *found = static_cast<bool>(in);
    }
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Shows a text on one line, with its line ends and any other control characters visible.
std::string visible(const std::string &text)
{
    std::string shown = "\"";
    for (const char c : text) {
        if (c == '\n') {
            shown += "\\n";
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char code[8];
            std::snprintf(code, sizeof code, "\\x%02x", static_cast<unsigned char>(c));
            shown += code;
        } else {
            shown += c;
        }
    }
    return shown + "\"";
}

// Finds the scenario's row in the table.
bool findScenario(const std::string &table, const std::string &name, Scenario &row)
{
    std::istringstream lines(readFile(table));
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        std::vector<std::string> cells;
        std::istringstream fields(line);
        for (std::string cell; std::getline(fields, cell, '|');) {
            cells.push_back(trim(cell));
        }
        if (cells.size() == 9 && cells[0] == name) {
            row = {cells[0], cells[1], cells[2], cells[3], cells[4], cells[5], cells[6], cells[7], cells[8]};
            return true;
        }
    }
    return false;
}

// The expected standard output: "-" is nothing, "\n" a line end, and the last line ends too.
std::string expectedOutput(const std::string &cell)
{
    if (cell == "-") {
        return "";
    }
    std::string text;
    for (std::size_t i = 0; i < cell.size(); ++i) {
        if (cell.compare(i, 2, "\\n") == 0) {
            text += '\n';
            ++i;
        } else {
            text += cell[i];
        }
    }
    return text + '\n';
}

std::vector<Event> readEvents(const std::string &path)
{
    std::vector<Event> events;
    std::istringstream lines(readFile(path));
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        Event ev;
        if (line.rfind("ready ", 0) == 0) {
            words >> ev.kind >> ev.client; // the receiver's first line: "ready CLIENT"
            events.push_back(ev);
            continue;
        }
        if (!(words >> ev.time >> ev.kind)) {
            continue;
        }
        char colon = 0;
        if (ev.kind == "connect" || ev.kind == "disconnect") {
            words >> ev.client >> colon >> ev.port >> ev.sender;
        } else if (ev.kind == "client-start" || ev.kind == "client-exit") {
            words >> ev.sender;
        } else if (ev.kind == "note-off" || ev.kind == "note-on") {
            words >> ev.port >> ev.sender >> ev.channel >> ev.note >> ev.velocity;
        } else if (ev.kind == "event") {
            words >> ev.port >> ev.sender >> ev.note;
        }
        events.push_back(ev);
    }
    return events;
}

// Reads what the USB synthesizer received (see tests/vm/guest/synth.cpp) as messages of three bytes, each
// stamped with the time of the chunk that brought its first byte; *unplugged tells whether the
// device went away while it listened.
std::vector<Event> readDevice(const std::string &path, bool *unplugged)
{
    std::vector<Event> messages;
    std::vector<int> bytes;
    std::istringstream lines(readFile(path));
    *unplugged = false;
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        long long time = 0;
        if (line == "unplugged") {
            *unplugged = true;
        }
        if (!(words >> time)) {
            continue;
        }
        for (std::string hex; words >> hex;) {
            if (bytes.size() % 3 == 0) {
                messages.push_back(Event{time, "bytes"});
            }
            bytes.push_back(std::stoi(hex, nullptr, 16));
        }
    }
    for (std::size_t i = 0; i < messages.size(); ++i) {
        Event &m = messages[i];
        const int status = bytes[i * 3];
        m.kind = (status & 0xf0) == 0x80   ? "note-off"
                 : (status & 0xf0) == 0x90 ? "note-on"
                                           : "status-" + std::to_string(status);
        m.channel = (status & 0x0f) + 1;
        m.note = i * 3 + 1 < bytes.size() ? bytes[i * 3 + 1] : -1;
        m.velocity = i * 3 + 2 < bytes.size() ? bytes[i * 3 + 2] : -1;
    }
    return messages;
}

// Checks the exit status, standard output and standard error of one run of the tool.
void checkRun(const Scenario &s, const std::string &dir, const std::string &suffix)
{
    const std::string run = suffix.empty() ? "" : " (second run)";
    bool found = false;
    const std::string status = trim(readFile(dir + "/status" + suffix, &found));
    if (!found) {
        fail("the tool's run" + run + " left no exit status");
        return;
    }
    if (status != s.status + "\n") {
        fail("exit status" + run + ": got " + trim(status.substr(0, status.find('\n'))) + ", expected " + s.status);
    }

    const std::string out = readFile(dir + "/stdout" + suffix);
    if (out != expectedOutput(s.out)) {
        fail("standard output" + run + ": got " + visible(out) + ", expected " + visible(expectedOutput(s.out)));
    }

    const std::string err = readFile(dir + "/stderr" + suffix);
    if (s.err == "-" && !err.empty()) {
        fail("standard error" + run + ": got " + visible(err) + ", expected nothing");
    }
    if (s.err != "-" && err.find(s.err) == std::string::npos) {
        fail("standard error" + run + ": got " + visible(err) + ", expected it to hold " + visible(s.err));
    }
    for (const char *report : {"Sanitizer", "runtime error"}) {
        if (err.find(report) != std::string::npos) {
            fail("standard error" + run + " holds a sanitizer report: " + visible(err));
        }
    }
}

// The velocity of the tool's Note Offs: 0x28, a moderate release.
constexpr int sweepVelocity = 40;

// A data byte as the logs give it, with its hex: "127 (0x7f)".
std::string byteValue(int value)
{
    if (value < 0 || value > 0xff) {
        return std::to_string(value);
    }
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%02x", value);
    return std::to_string(value) + " (" + hex + ")";
}

// How a message differs from a Note Off of the sweep in all but its note ("velocity 127 (0x7f),
// expected 40 (0x28)"); empty where it does not.
std::string wrongBytes(const Event &n)
{
    std::string wrong;
    auto add = [&wrong](const std::string &what) { wrong += (wrong.empty() ? "" : ", ") + what; };
    if (n.kind != "note-off") {
        add("kind " + n.kind + ", expected note-off");
    }
    if (n.channel != 1) {
        add("channel " + std::to_string(n.channel) + ", expected 1");
    }
    if (n.velocity != sweepVelocity) {
        add("velocity " + byteValue(n.velocity) + ", expected " + byteValue(sweepVelocity));
    }
    return wrong;
}

// Names some notes, runs of them as ranges: "note 64 is", "notes 3, 9 and 100 to 127 are".
std::string noteList(const std::vector<int> &notes)
{
    std::vector<std::string> runs;
    for (std::size_t i = 0; i < notes.size();) {
        std::size_t end = i;
        while (end + 1 < notes.size() && notes[end + 1] == notes[end] + 1) {
            ++end;
        }
        runs.push_back(std::to_string(notes[i]) + (end > i ? " to " + std::to_string(notes[end]) : ""));
        i = end + 1;
    }
    if (runs.size() == 1 && notes.size() == 1) {
        return "note " + runs[0] + " is";
    }
    std::string list = "notes ";
    for (std::size_t i = 0; i < runs.size(); ++i) {
        list += (i == 0 ? "" : i + 1 == runs.size() ? " and " : ", ") + runs[i];
    }
    return list + " are";
}

// Describes, in one line, how a list of messages differs from the Note Offs of notes 0 .. 127
// on channel 1 with velocity 40 in rising order, or returns "" where it does not. Where whole is
// false (a sweep that was stopped), the list may end at any note. A fault that the messages
// share is told once for all of them: the keys running down (the sweep reversed), notes missing
// or doubled from an order that still rises, the same wrong bytes on every message. Any other
// fault is told by the first few messages that differ.
std::string sweepFault(const std::vector<Event> &notes, bool whole)
{
    if (notes.empty()) {
        return whole ? "no message arrived, " + std::to_string(notesPerSweep) + " expected" : "";
    }
    bool rising = notes.front().note >= 0 && notes.back().note < notesPerSweep;
    bool falling = notes.size() > 1;
    for (std::size_t i = 1; i < notes.size(); ++i) {
        rising = rising && notes[i].note >= notes[i - 1].note;
        falling = falling && notes[i].note == notes[i - 1].note - 1;
    }
    // The notes expected: the whole sweep, or a stopped one's up to the last that arrived.
    const std::size_t count =
        whole ? notesPerSweep : rising ? static_cast<std::size_t>(notes.back().note) + 1 : notes.size();
    std::size_t differ = 0;
    std::vector<std::size_t> first; // the first few places where a message differs
    for (std::size_t i = 0; i < std::max(notes.size(), count); ++i) {
        if (i >= notes.size() || i >= count || notes[i].note != static_cast<int>(i) || !wrongBytes(notes[i]).empty()) {
            if (differ++ < 3) {
                first.push_back(i);
            }
        }
    }
    if (differ == 0) {
        return "";
    }
    const std::string head = notes.size() != count
                                 ? messages(notes.size()) + ", " + std::to_string(count) + " expected"
                                 : messages(differ) + " of " + std::to_string(count) + (differ == 1 ? " differs" : " differ");

    const std::string bytes = wrongBytes(notes.front());
    bool shared = true; // every message has the same bytes besides its note
    for (const Event &n : notes) {
        shared = shared && wrongBytes(n) == bytes;
    }
    std::string order;
    bool told = shared;
    if (falling) {
        order = "the keys run from " + std::to_string(notes.front().note) + " down to " +
                std::to_string(notes.back().note) + ", the sweep reversed";
    } else if (rising) {
        std::vector<int> times(count, 0);
        for (const Event &n : notes) {
            ++times[n.note];
        }
        std::vector<int> missing, doubled;
        for (std::size_t note = 0; note < count; ++note) {
            if (times[note] == 0) {
                missing.push_back(static_cast<int>(note));
            } else if (times[note] > 1) {
                doubled.push_back(static_cast<int>(note));
            }
        }
        if (!missing.empty()) {
            order = noteList(missing) + " missing";
        }
        if (!doubled.empty()) {
            order += (order.empty() ? "" : ", ") + noteList(doubled) + " doubled";
        }
        order += order.empty() ? "the notes in rising order" : ", the rest in rising order";
    } else {
        told = false;
    }
    if (told) {
        return head + ": " + (bytes.empty() ? "" : "every one has " + bytes + "; ") + order;
    }
    std::string shown;
    for (const std::size_t i : first) {
        const std::string note = std::to_string(i);
        shown += (shown.empty() ? "" : "; ") + std::string("message ") + std::to_string(i + 1);
        if (i >= notes.size()) {
            shown += " is missing, expected note " + note;
        } else {
            const Event &n = notes[i];
            shown += " is " + n.kind + " channel " + std::to_string(n.channel) + " note " + std::to_string(n.note) +
                     " velocity " + std::to_string(n.velocity) + ", expected " +
                     (i >= count ? std::string("none")
                      : wrongBytes(n).empty() ? "note " + note
                                              : "note-off channel 1 note " + note + " velocity 40");
        }
    }
    return head + (differ > first.size() ? "; the first " + std::to_string(first.size()) + ": " : ": ") + shown;
}

// The median of the gaps between TIMES (us), from FIRST on: the first gap is from FIRST to TIMES[0].
long long medianGap(long long first, const std::vector<long long> &times)
{
    std::vector<long long> gaps;
    for (const long long time : times) {
        gaps.push_back(time - first);
        first = time;
    }
    std::nth_element(gaps.begin(), gaps.begin() + gaps.size() / 2, gaps.end());
    return gaps[gaps.size() / 2];
}

// Checks the pacing of one run's messages: the pause before each one, or none at all.
void checkPace(const std::string &pace, long long connected, const std::vector<Event> &notes, bool whole,
               const std::string &who)
{
    if (pace == "-" || notes.empty()) {
        return;
    }
    const long long span = notes.back().time - connected;
    if (pace == "burst") {
        std::vector<long long> times;
        for (const Event &note : notes) {
            times.push_back(note.time);
        }
        const long long median = medianGap(connected, times);
        if (median >= burstGapUs) {
            fail(who + ": the median gap between messages is " + std::to_string(median) + " us, expected back to back");
        }
        std::cout << who << ": median gap " << median << " us, sweep " << span << " us after the connection\n";
        return;
    }
    const long long interval = std::stoll(pace) * 1000;
    std::vector<long long> gaps;
    long long previous = connected;
    for (const Event &note : notes) {
        gaps.push_back(note.time - previous);
        previous = note.time;
    }
    // The receiver's clock reads behind or ahead by as long as the kernel is late to handle its
    // timer's tick, which a stalled virtual CPU can make several ms, for one message or a few in a
    // row: messages stamped so show a gap that is long where they begin and one short by as
    // much where they end. So a short gap counts only where no run of up to lateRun gaps around
    // it, itself included, makes up for it; a pause that really is short lies between normal ones.
    const long long shortest = *std::min_element(gaps.begin(), gaps.end());
    std::size_t tooShort = 0;
    std::string first;
    for (std::size_t i = 0; i < gaps.size(); ++i) {
        bool madeUp = false;
        for (std::size_t from = i + 1 >= lateRun ? i + 1 - lateRun : 0; from <= i && !madeUp; ++from) {
            long long sum = 0;
            for (std::size_t to = from; to < gaps.size() && to < from + lateRun && !madeUp; ++to) {
                sum += gaps[to];
                const long long run = static_cast<long long>(to - from + 1);
                madeUp = to >= i && run >= 2 && sum >= run * interval - jitterUs;
            }
        }
        if (gaps[i] < interval - jitterUs && !madeUp && tooShort++ == 0) {
            first = "only " + std::to_string(gaps[i]) + " us before message " + std::to_string(i + 1);
        }
    }
    if (tooShort > 0) {
        fail(who + ": " + std::to_string(tooShort) + " of " + std::to_string(notes.size()) +
             " pauses shorter than " + std::to_string(interval) + " us (the first: " + first + ")");
    }
    if (whole && span < notesPerSweep * interval - jitterUs) {
        fail(who + ": the sweep took " + std::to_string(span) + " us, expected at least " +
             std::to_string(notesPerSweep * interval) + " us");
    }
    std::cout << who << ": shortest pause " << shortest << " us, sweep " << span << " us after the connection\n";
}

// Checks the pacing as the USB synthesizer saw it: from its first message to its last. A sweep
// without pauses is only measured there: the guest's USB passes the messages on as fast as its
// virtual CPU gets through its timers' ticks, which a loaded host slows many times over, so the
// gaps are the machine's speed, not the tool's (whose sweep without pauses the receiver's rows
// check at the sequencer).
void checkDevicePace(const std::string &pace, const std::vector<Event> &messages, bool whole)
{
    if (pace == "-" || messages.empty()) {
        return;
    }
    const long long span = messages.back().time - messages.front().time;
    long long shortest = span;
    for (std::size_t i = 1; i < messages.size(); ++i) {
        shortest = std::min(shortest, messages[i].time - messages[i - 1].time);
    }
    std::string median;
    if (pace == "burst" && messages.size() > 1) {
        std::vector<long long> times;
        for (const Event &message : messages) {
            times.push_back(message.time);
        }
        median = ", median gap " +
                 std::to_string(medianGap(times.front(), std::vector<long long>(times.begin() + 1, times.end()))) + " us";
    }
    if (pace != "burst" && whole) {
        const long long least = (notesPerSweep - 1) * std::stoll(pace) * 1000 - usbDelayUs;
        if (span < least) {
            fail("the device: the sweep took " + std::to_string(span) +
                 " us from the first message to the last, expected at least " + std::to_string(least) + " us");
        }
    }
    std::cout << "the device: shortest gap " << shortest << " us" << median << ", sweep " << span
              << " us from the first message\n";
}

// Where the events column sends the tool, KIND@PORT: one of the receiver's ports as CLIENT:PORT, or
// with PORT "device" the USB synthesizer's port, which the guest wrote into device-port.
std::string expectedPort(const std::string &target, int self, const std::string &dir)
{
    if (target != "device") {
        return std::to_string(self) + ":" + target;
    }
    const std::string written = readFile(dir + "/device-port");
    return written.substr(0, written.find('\n'));
}

// Checks what reached the receiver and the USB synthesizer against the events column, and the pace of it.
void checkEvents(const Scenario &s, const std::string &dir, int runs)
{
    const std::vector<Event> events = readEvents(dir + "/events");
    if (events.empty() || events.front().kind != "ready") {
        fail("the receiver left no log");
        return;
    }
    const int self = events.front().client;
    bool unplugged = false;
    const std::vector<Event> device = readDevice(dir + "/device", &unplugged);

    // Each client that appeared during the run is a run of the tool of its own. The kernel gives a
    // client's number to the next client once it has gone: of two tools started at once, the
    // second may get the first's number where it starts after the first has ended, as on a
    // loaded host, so a run is told by its client's start, not by its number alone.
    std::map<int, int> runOf;                               // client number -> its latest run
    std::vector<int> clients;                               // run -> its client's number
    std::map<int, std::pair<std::string, long long>> links; // run -> (the port it connected to, when)
    std::vector<std::pair<int, Event>> notes;               // what reached the receiver's ports, by run (-1: none)
    bool overrun = false;
    for (const Event &ev : events) {
        const auto run = runOf.find(ev.sender);
        if (ev.kind == "overrun") {
            overrun = true;
        } else if (ev.kind == "client-start") {
            runOf[ev.sender] = static_cast<int>(clients.size());
            clients.push_back(ev.sender);
        } else if (ev.kind == "connect" && run != runOf.end() && links.count(run->second) == 0) {
            links[run->second] = {std::to_string(ev.client) + ":" + std::to_string(ev.port), ev.time};
        } else if (ev.kind == "note-off" || ev.kind == "note-on" || ev.kind == "event") {
            notes.emplace_back(run == runOf.end() ? -1 : run->second, ev);
        }
    }

    const std::string &expect = s.events;
    if (overrun && expect != "lost") {
        fail("the receiver's log is incomplete: the kernel dropped events");
    }
    if (expect == "lost" && !overrun) {
        fail("the receiver's input did not overflow, expected the kernel to drop what it had no room for");
    }
    if (expect == "no-client") {
        if (!clients.empty()) {
            fail(std::to_string(clients.size()) + " sequencer client(s) created, expected none");
        }
        return;
    }
    if (expect == "nothing" || expect == "lost") {
        if (!notes.empty()) {
            fail(messages(notes.size()) + " arrived, expected none");
        }
        if (!device.empty()) {
            fail("the device received " + messages(device.size()) + ", expected none");
        }
        return;
    }

    const std::size_t at = expect.find('@');
    const std::string kind = expect.substr(0, at);
    const bool toDevice = expect.substr(at + 1) == "device";
    const std::string port = expectedPort(expect.substr(at + 1), self, dir);
    if (static_cast<int>(links.size()) != runs) {
        fail(std::to_string(links.size()) + " connection(s) from the tool, expected " + std::to_string(runs));
    }
    if (toDevice && kind == "prefix" && !unplugged) {
        fail("the device was still there at the end, expected it unplugged mid-sweep");
    }
    for (const auto &[run, link] : links) {
        const int client = clients[run];
        const std::string who = toDevice ? "the device" : "client " + std::to_string(client);
        if (link.first != port) {
            fail("client " + std::to_string(client) + " connected to port " + link.first + ", expected port " + port);
        }
        // On the USB path the device's bytes are the tool's: the device is connected to nothing else.
        std::vector<Event> mine = toDevice ? device : std::vector<Event>{};
        std::map<int, std::size_t> strays; // the messages that arrived at another port, by port
        for (const auto &[noteRun, ev] : notes) {
            if (noteRun != run) {
                continue;
            }
            if (toDevice || std::to_string(self) + ":" + std::to_string(ev.port) != port) {
                ++strays[ev.port];
            }
            if (!toDevice) {
                mine.push_back(ev);
            }
        }
        for (const auto &[strayPort, count] : strays) {
            fail("client " + std::to_string(client) + ": " + messages(count) + " arrived at the receiver's port " +
                 std::to_string(strayPort) + ", expected only at " + port);
        }
        if (kind == "silent" && !mine.empty()) {
            fail(who + ": " + messages(mine.size()) + " arrived, expected none while it ran");
        }
        if (kind == "sweep") {
            const std::string fault = sweepFault(mine, true);
            if (!fault.empty()) {
                fail(who + " at port " + port + ": " + fault);
            }
        }
        if (kind == "prefix") {
            if (mine.empty() || mine.size() >= notesPerSweep) {
                fail(who + ": " + messages(mine.size()) + " before the stop, expected 1 to 127");
            } else {
                const std::string fault = sweepFault(mine, false);
                if (!fault.empty()) {
                    fail(who + ": " + fault);
                }
            }
        }
        if (toDevice) {
            checkDevicePace(s.pace, mine, kind == "sweep");
        } else {
            checkPace(s.pace, link.second, mine, kind == "sweep", who);
        }
    }
    std::map<std::pair<int, int>, std::size_t> unconnected; // by sender and port
    for (const auto &[noteRun, ev] : notes) {
        if (links.count(noteRun) == 0) {
            ++unconnected[{ev.sender, ev.port}];
        }
    }
    for (const auto &[from, count] : unconnected) {
        fail(messages(count) + " from client " + std::to_string(from.first) + ", which never connected, arrived at port " +
             std::to_string(from.second));
    }
}

// A synthesizer row's log (see play_synth in tests/vm/guest/scenarios.sh): times in us of the
// guest's monotonic clock, and the voice counts that the synthesizer gave at them, -1 where it
// gives none ("-"): FluidSynth counts its voices, the others that the rows play do not.
struct Solo {
    std::string note;
    long long start = 0, end = 0;
    int voices = -1;
};
struct SynthLog {
    std::vector<Solo> solos;
    long long chord = -1, toolStart = -1, toolEnd = -1, released = -1, quit = -1;
    int chordVoices = -1, releasedVoices = -1;
    bool counted = false; // the synthesizer gave voice counts
    bool complete = false; // every step is there
};

// A voice count as synth.log gives it: a number, or "-" for none (-1); -2 where it is missing.
int voiceCount(std::istringstream &words)
{
    std::string count;
    if (!(words >> count)) {
        return -2;
    }
    if (count == "-") {
        return -1;
    }
    return count.find_first_not_of("0123456789") == std::string::npos ? std::stoi(count) : -2;
}

SynthLog readSynthLog(const std::string &path)
{
    SynthLog log;
    std::istringstream lines(readFile(path));
    std::vector<int> counts;
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string kind;
        words >> kind;
        if (kind == "solo") {
            Solo solo;
            words >> solo.note >> solo.start >> solo.end;
            solo.voices = voiceCount(words);
            counts.push_back(solo.voices);
            log.solos.push_back(solo);
        } else if (kind == "chord") {
            words >> log.chord;
            counts.push_back(log.chordVoices = voiceCount(words));
        } else if (kind == "tool-start") {
            words >> log.toolStart;
        } else if (kind == "tool-end") {
            words >> log.toolEnd;
        } else if (kind == "released") {
            words >> log.released;
            counts.push_back(log.releasedVoices = voiceCount(words));
        } else if (kind == "quit") {
            words >> log.quit;
        }
    }
    // Counts throughout, or "-" throughout.
    const bool none = std::all_of(counts.begin(), counts.end(), [](int n) { return n == -1; });
    log.counted = std::all_of(counts.begin(), counts.end(), [](int n) { return n >= 0; });
    log.complete = !log.solos.empty() && log.chord >= 0 && log.toolStart >= 0 && log.toolEnd >= 0 &&
                   log.released >= 0 && log.quit >= 0 && (log.counted || none);
    return log;
}

// The notes that a "synth-sounding:NOTES" row names, or all of them ("all").
std::vector<std::string> soundingNotes(const std::string &events, const SynthLog &log)
{
    std::vector<std::string> notes;
    const std::string list = events.substr(events.find(':') + 1);
    if (list == "all") {
        for (const Solo &solo : log.solos) {
            notes.push_back(solo.note);
        }
        return notes;
    }
    std::istringstream names(list);
    for (std::string note; std::getline(names, note, ',');) {
        notes.push_back(note);
    }
    return notes;
}

// Checks where the tool connected in a FluidSynth row, as the receiver's log of the system's
// announcements shows it: the tool is the client that started after the receiver, had its port
// connected and ended before the log did (the servers' clients end after the receiver, and
// FluidSynth's port is connected to, not from). EXPECTED is a port CLIENT:PORT, which must be
// among the connections of the tool's port, or "none": no connection at all. An announcement does
// not say who made a connection: a server's bridge may connect the tool's new port to itself, as
// a2jmidid does with every port that can be read from, and such a connection is shown.
void checkToolPort(const std::string &expected, const std::string &dir)
{
    const std::vector<Event> events = readEvents(dir + "/events");
    std::set<int> started, ended;
    std::map<int, std::vector<std::string>> connections; // client -> the ports that its port was connected to
    for (const Event &ev : events) {
        if (ev.kind == "client-start") {
            started.insert(ev.sender);
        } else if (ev.kind == "client-exit") {
            ended.insert(ev.sender);
        } else if (ev.kind == "connect") {
            connections[ev.sender].push_back(std::to_string(ev.client) + ":" + std::to_string(ev.port));
        }
    }
    std::vector<std::string> tool;
    for (const auto &[client, ports] : connections) {
        if (started.count(client) != 0 && ended.count(client) != 0) {
            tool.insert(tool.end(), ports.begin(), ports.end());
        }
    }
    std::string got;
    for (const std::string &port : tool) {
        got += (got.empty() ? "" : ", ") + port;
    }
    std::cout << "the tool's port was connected to: " << (got.empty() ? "none" : got) << '\n';
    const bool found = std::find(tool.begin(), tool.end(), expected) != tool.end();
    if (expected == "none" ? !tool.empty() : !found) {
        fail("the tool's port was connected to " + (got.empty() ? std::string("no port") : got) + ", expected " +
             (expected == "none" ? std::string("no port") : expected));
    }
}

// Shows the sequencer's clients and ports as a sound server's row had them when the tool started
// (see list_ports in tests/vm/guest/scenarios.sh): aconnect -o's listing, which has the ports
// that the tool counts, aconnect -l's, and the kernel's, whose ports' flags show what each port
// allows (R and W: read and write by subscription too; r and w: by direct delivery alone).
void showPorts(const std::string &dir)
{
    bool found = false;
    const std::string listed = readFile(dir + "/aconnect-o", &found);
    if (!found) {
        return;
    }
    std::cout << "aconnect -o, as the tool started:\n" << listed << "aconnect -l:\n" << readFile(dir + "/aconnect-l")
              << "/proc/asound/seq/clients (its clients and ports):\n";
    std::istringstream lines(readFile(dir + "/clients-before"));
    for (std::string line; std::getline(lines, line);) {
        if ((line.rfind("Client ", 0) == 0 && line != "Client info") || line.rfind("  Port ", 0) == 0 ||
            line.rfind("    Connect", 0) == 0) {
            std::cout << line << '\n';
        }
    }
}

// Checks the synthesizer's voice counts, where it gives them (FluidSynth): each held note sounded
// alone, all of them together, and once the tool had ended and the release was over, none
// (synth-silent) or those of the notes that the row names (synth-sounding:NOTES).
void checkVoices(const Scenario &s, const SynthLog &log)
{
    if (!log.complete) {
        fail("the synthesizer's log (synth.log) is incomplete");
        return;
    }
    if (!log.counted) {
        std::cout << "voices: the synthesizer counts none; its recording (vm." << s.name << ".audio) shows what sounded\n";
        return;
    }
    int sum = 0;
    std::map<std::string, int> alone;
    std::cout << "voices: alone";
    for (const Solo &solo : log.solos) {
        std::cout << ' ' << solo.note << '=' << solo.voices;
        if (solo.voices <= 0) {
            fail("note " + solo.note + " (channel/key) alone: " + std::to_string(solo.voices) +
                 " voices, expected it to sound; the row tests nothing for it");
        }
        alone[solo.note] = solo.voices;
        sum += solo.voices;
    }
    std::cout << "; together " << log.chordVoices << "; after the tool " << log.releasedVoices << ", "
              << (log.released - log.toolEnd) / 1000 << " ms after its end\n";
    if (log.chordVoices != sum) {
        fail("the notes held together: " + std::to_string(log.chordVoices) + " voices, expected " +
             std::to_string(sum) + ", as many as they had alone");
    }
    int expected = 0;
    std::string which = "none";
    if (s.events != "synth-silent") {
        which.clear();
        for (const std::string &note : soundingNotes(s.events, log)) {
            if (alone.count(note) == 0) {
                fail("the row names note " + note + ", which was not held");
            }
            expected += alone[note];
            which += (which.empty() ? "" : ", ") + note;
        }
    }
    if (log.releasedVoices != expected) {
        fail("after the tool: " + std::to_string(log.releasedVoices) + " voices still sounding, expected " +
             std::to_string(expected) + " (notes still sounding: " + which + ")");
    }
}

// A WAV file of 16-bit samples, as FluidSynth's file driver and arecord write it.
struct Wav {
    int channels = 0, rate = 0, bits = 0;
    std::vector<std::int16_t> samples;
};

bool readWav(const std::string &path, Wav &wav, std::string &why)
{
    bool found = false;
    const std::string data = readFile(path, &found);
    if (!found) {
        why = "there is no recording " + path;
        return false;
    }
    auto u32 = [&](std::size_t at) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(data[at])) |
               static_cast<std::uint32_t>(static_cast<unsigned char>(data[at + 1])) << 8 |
               static_cast<std::uint32_t>(static_cast<unsigned char>(data[at + 2])) << 16 |
               static_cast<std::uint32_t>(static_cast<unsigned char>(data[at + 3])) << 24;
    };
    auto u16 = [&](std::size_t at) { return u32(at) & 0xffff; };
    if (data.size() < 12 || data.compare(0, 4, "RIFF") != 0 || data.compare(8, 4, "WAVE") != 0) {
        why = "the recording is not a WAV file";
        return false;
    }
    for (std::size_t at = 12; at + 8 <= data.size();) {
        const std::string id = data.substr(at, 4);
        std::size_t size = u32(at + 4);
        if (id == "fmt " && at + 24 <= data.size()) {
            wav.channels = static_cast<int>(u16(at + 10));
            wav.rate = static_cast<int>(u32(at + 12));
            wav.bits = static_cast<int>(u16(at + 22));
        } else if (id == "data") {
            // A file driver that did not end cleanly leaves the header's sizes unwritten.
            if (size == 0 || at + 8 + size > data.size()) {
                why = "the recording's header gives " + std::to_string(size) + " bytes of samples, and the file has " +
                      std::to_string(data.size() - at - 8) + ": its writer did not end cleanly";
                return false;
            }
            for (std::size_t i = at + 8; i + 1 < at + 8 + size; i += 2) {
                wav.samples.push_back(static_cast<std::int16_t>(u16(i)));
            }
        }
        at += 8 + size + (size & 1);
    }
    if (wav.channels <= 0 || wav.rate <= 0 || wav.bits != 16 || wav.samples.empty()) {
        why = "the recording has no 16-bit samples";
        return false;
    }
    return true;
}

// The lowest and the highest level of a stretch of a recording, in dBFS.
struct Range {
    double low, high;
};

constexpr double quiet = -60; // dBFS: below it, the synthesizer is silent
// A sample's magnitude from which it is sound (-66 dBFS), where a stretch of it starts: above the
// noise that a synthesizer may play between its notes (TiMidity++'s, some -90 dBFS).
constexpr int audible = 16;
// FluidSynth plays a note from the next 10 ms period after its shell has read it, which in the VM
// takes tens of ms (another synthesizer, from its next period after the player sent it); the
// recording's time, set by the first note's start, runs late by as much, and where the host stalls
// the VM, FluidSynth catches up and the recording runs against the guest's clock by tens of ms
// more, or by seconds where the host starves it (see checkAudio). So a note played alone (200 ms at
// least) must rise above the silence somewhere in its turn; the second before the tool starts, in
// the middle of the chord, must sound throughout.

// A level as a figure in dBFS, or "silence" for samples that are all 0.
std::string dB(double level)
{
    if (level <= -200) {
        return "silence";
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.1f dBFS", level);
    return text;
}

// Checks a synthesizer row's recording, FluidSynth's file or arecord's of another synthesizer (one
// code path, whether or not it counts voices): each held note sounded alone, they sounded in every
// 10 ms of the second before the tool started, and once the tool had ended and the release was
// over, every 10 ms to the end was below -60 dBFS (synth-silent) or above it (synth-sounding).
// The recording's first sound (a sample of magnitude "audible" or more) is the first note's
// start; from it on, its time
// runs with the guest's clock where the synthesizer kept up, and the second before the tool is
// placed from the chord's own start. Returns 77 where it did not keep up.
int checkAudio(const Scenario &s, const SynthLog &log, const std::string &dir)
{
    Wav wav;
    std::string why;
    if (!log.complete) {
        fail("the synthesizer's log (synth.log) is incomplete");
        return 1;
    }
    if (!readWav(dir + "/synth.wav", wav, why)) {
        fail(why);
        return 1;
    }
    const long long frames = static_cast<long long>(wav.samples.size()) / wav.channels;
    const auto firstSound = std::find_if(wav.samples.begin(), wav.samples.end(),
                                         [](std::int16_t v) { return std::abs(v) >= audible; });
    const long long onset = (firstSound - wav.samples.begin()) / wav.channels;
    if (onset == frames) {
        fail("the recording is silent throughout");
        return 1;
    }
    const long long origin = log.solos.front().start;
    auto frameAt = [&](long long us) { return onset + (us - origin) * wav.rate / 1000000; };
    auto secondsAt = [&](long long frame) {
        return static_cast<double>(frame - onset) / wav.rate + (origin - log.toolStart) / 1e6;
    };
    const long long window = wav.rate / 100;
    // The level of the 10 ms from FRAME on, in dBFS (-200 for digital silence).
    auto level = [&](long long frame) {
        double sum = 0;
        for (long long i = frame * wav.channels; i < (frame + window) * wav.channels; ++i) {
            sum += static_cast<double>(wav.samples[i]) * wav.samples[i];
        }
        const double rms = std::sqrt(sum / (window * wav.channels)) / 32768;
        return rms > 0 ? 20 * std::log10(rms) : -200.0;
    };

    std::ofstream plot(dir + "/level.dat");
    plot << "# seconds from the tool's start, level (dBFS) of the 10 ms from then, 0 for silence\n";
    for (long long f = onset - onset % window; f + window <= frames; f += window) {
        plot << secondsAt(f) << ' ' << std::max(level(f), -120.0) << '\n';
    }
    plot << "\n\n# marks: seconds, what\n0 \"the tool starts\"\n" << (log.toolEnd - log.toolStart) / 1e6
         << " \"it ends\"\n" << (log.released - log.toolStart) / 1e6 << " \"release over\"\n";

    const double rendered = static_cast<double>(frames - onset) / wav.rate;
    const double wall = (log.quit - origin) / 1e6;
    std::cout << "the recording: " << rendered << " s from the first note, for " << wall
              << " s of the guest's clock from it to the quit\n";
    if (rendered < wall - 0.1) {
        // A cause in the host: an emulated VM too slow for real-time audio (docs/testing.md).
        return skipping::skipByName("the synthesizer fell behind real time in this VM (" + std::to_string(rendered) +
                                    " s of audio for " + std::to_string(wall) +
                                    " s), so its levels cannot be placed in time");
    }

    // The lowest and highest levels of the whole 10 ms windows from frame FROM to frame TO.
    // Digital silence of 30 ms at most amid sound is an underrun, where a synthesizer that plays
    // to the loopback card fell behind for a moment (as amsynth did once under emulation on a
    // loaded host), not a note's end, which falls through its release or lasts: it is left out
    // of the lowest level, and counted.
    long long underrun = 0; // frames
    auto silent = [&](long long f) { return f >= 0 && f + window <= frames && level(f) <= -200; };
    auto framesRange = [&](long long from, long long to) {
        Range lowHigh{1000, -1000};
        for (long long f = std::max(from, 0LL); f + window <= std::min(to, frames); f += window) {
            if (silent(f)) {
                long long first = f, last = f;
                while (silent(first - window)) {
                    first -= window;
                }
                while (silent(last + window)) {
                    last += window;
                }
                if (last - first < 3 * window && first > onset && last + 2 * window <= frames) {
                    underrun += window;
                    continue;
                }
            }
            lowHigh.low = std::min(lowHigh.low, level(f));
            lowHigh.high = std::max(lowHigh.high, level(f));
        }
        return lowHigh;
    };
    // The same from FROM to TO (us of the guest's clock), placed from the first note's start.
    auto range = [&](long long from, long long to) { return framesRange(frameAt(from), frameAt(to)); };
    for (const Solo &solo : log.solos) {
        const auto [low, high] = range(solo.start, solo.end);
        std::cout << "note " << solo.note << " alone: " << dB(low) << " to " << dB(high) << '\n';
        if (high < quiet) {
            fail("note " + solo.note + " alone rose to " + dB(high) + " at most, expected it to sound (above -60 dBFS)");
        }
    }
    // The second before the tool is placed from the chord's own start in the recording, the start
    // of the stretch of sound after the solos' (each ended into silence, and its release waited for
    // where the synthesizer is not FluidSynth): where
    // the host starves the VM, FluidSynth renders seconds behind and catches up later, and the
    // first note's start no longer places what came seconds after it. The chord's stretch lasts
    // until the tool has released it; one that ends sooner in the recording than the guest held
    // the chord was rendered behind its clock.
    // Each stretch of sound, from its first 10 ms window above -60 dBFS to the end of its last one,
    // counted from the first note's start, where 30 ms or more below -60 dBFS part two stretches.
    // A new one starts only where the level goes on to rise above -40 dBFS (every note here
    // rises above -23 dBFS): a release that falls to silence slowly, as TiMidity++'s choir's does,
    // may cross -60 dBFS more than once.
    constexpr double loud = -40;
    std::vector<long long> starts, ends;
    long long rise = -1; // the first window above -60 dBFS since the last stretch, rising
    for (long long f = onset; f + window <= frames; f += window) {
        const double here = level(f);
        if (here < quiet) {
            rise = -1;
        } else if (!ends.empty() && f - ends.back() < 3 * window) {
            ends.back() = f + window;
        } else {
            rise = rise < 0 ? f : rise;
            if (here >= loud) {
                starts.push_back(rise);
                ends.push_back(f + window);
                rise = -1;
            }
        }
    }
    const std::size_t chord = log.solos.size(); // the chord's stretch follows the solos'
    const long long held = log.toolStart - log.chord; // us
    std::string late;
    if (starts.size() <= chord) {
        late = "the recording has " + std::to_string(starts.size()) +
               " stretches of sound, not one for each note alone and one for the chord";
    } else if (ends[chord] - starts[chord] < (held - 100000) * wav.rate / 1000000) {
        late = "the chord sounds for " + std::to_string(static_cast<double>(ends[chord] - starts[chord]) / wav.rate) +
               " s of the recording, release included, though the guest held it " + std::to_string(held / 1e6) + " s before the tool";
    }
    if (!late.empty()) {
        if (failures != 0) {
            return 1;
        }
        // A cause in the host: an emulated VM too slow for real-time audio (docs/testing.md).
        return skipping::skipByName(late + ": the synthesizer fell behind real time in this VM, so the second before the tool cannot be placed in time");
    }
    const long long chordStart = starts[chord];
    std::cout << "the chord starts " << secondsAt(chordStart) << " s from the tool's start as placed from the first note, "
              << -held / 1e6 << " s by the guest's clock\n";
    auto chordFrameAt = [&](long long us) { return chordStart + (us - log.chord) * wav.rate / 1000000; };
    underrun = 0;
    const auto [beforeLow, beforeHigh] = framesRange(chordFrameAt(log.toolStart - 1000000), chordFrameAt(log.toolStart));
    std::cout << "the second before the tool: " << dB(beforeLow) << " to " << dB(beforeHigh) << '\n';
    if (underrun > 0) {
        std::cout << "underruns left out there: " << underrun * 1000 / wav.rate << " ms of digital silence amid the sound\n";
    }
    if (beforeLow < quiet) {
        fail("the second before the tool fell to " + dB(beforeLow) + ", expected the notes to sound (above -60 dBFS)");
    }
    underrun = 0;
    const auto [afterLow, afterHigh] = range(log.released, log.quit + 1000000);
    std::cout << "from the release's end (" << (log.released - log.toolEnd) / 1000 << " ms after the tool's) to the end: "
              << dB(afterLow) << " to " << dB(afterHigh) << '\n';
    if (underrun > 0) {
        std::cout << "underruns left out there: " << underrun * 1000 / wav.rate << " ms of digital silence amid the sound\n";
    }
    if (s.events == "synth-silent" && afterHigh >= quiet) {
        fail("after the tool and the release, the level rose to " + dB(afterHigh) + ", expected silence (below -60 dBFS)");
    }
    if (s.events != "synth-silent" && afterLow < quiet) {
        fail("after the tool, the level fell to " + dB(afterLow) + ", expected the notes still to sound (above -60 dBFS)");
    }
    return failures == 0 ? 0 : 1;
}

// A row that failed names its setup words and the folder of what its run left.
int rowStatus(const Scenario &s, const std::string &dir, int status)
{
    if (status == 1) {
        std::cout << "the row's setup: " << s.setup << ", its results: " << dir << '\n';
    }
    return status;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc != 4 && !(argc == 5 && std::string(argv[4]) == "audio")) {
        std::cerr << "usage: vm-check TABLE RESULTS NAME [audio]\n";
        return 2;
    }
    const std::string results = argv[2];
    Scenario s;
    if (!findScenario(argv[1], argv[3], s)) {
        std::cerr << "vm-check: no scenario " << argv[3] << " in " << argv[1] << '\n';
        return 2;
    }
    // A FluidSynth row may name the port that the tool must connect to, after an "@".
    if (s.events.rfind("synth-", 0) == 0 && s.events.find('@') != std::string::npos) {
        s.toolPort = s.events.substr(s.events.find('@') + 1);
        s.events.erase(s.events.find('@'));
    }
    bool ranHere = true;
    const std::string skip = readFile(results + "/skipped", &ranHere);
    if (ranHere) {
        // run-vm.sh said why no VM ran (it fails itself in a strict run, so this is a lax one).
        std::string reason = skip.substr(0, skip.find('\n'));
        if (reason.rfind("skipped: ", 0) == 0) {
            reason.erase(0, 9);
        }
        return skipping::skip(reason);
    }
    const std::string dir = results + "/" + s.name;
    bool rowSkipped = false;
    const std::string why = readFile(dir + "/skipped", &rowSkipped);
    if (rowSkipped) {
        // The guest could not set the row up, for a cause in its kernel (a USB synthesizer where
        // the kernel has no USB gadget drivers: docs/testing.md).
        return skipping::skipByName(why.substr(0, why.find('\n')));
    }
    const bool synth = s.events.rfind("synth-", 0) == 0;
    if (argc == 5) {
        return rowStatus(s, dir, checkAudio(s, readSynthLog(dir + "/synth.log"), dir));
    }

    const int runs = s.setup == "twice" ? 2 : 1;
    checkRun(s, dir, "");
    if (runs == 2) {
        checkRun(s, dir, ".2");
    }
    showPorts(dir);
    if (synth) {
        if (!s.toolPort.empty()) {
            checkToolPort(s.toolPort, dir);
        }
        checkVoices(s, readSynthLog(dir + "/synth.log"));
    } else if (s.events != "-") {
        checkEvents(s, dir, runs);
    }
    if (s.events != "-") {
        if (readFile(dir + "/clients").find("RtMidi Output Client") != std::string::npos) {
            fail("a client \"RtMidi Output Client\" is still in /proc/asound/seq/clients after the run");
        }
    }
    if (failures > 0) {
        std::cout << "the tool's stderr: " << visible(readFile(dir + "/stderr")) << '\n';
    }
    return rowStatus(s, dir, failures == 0 ? 0 : 1);
}
