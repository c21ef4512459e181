// noteoff-sweep: release every note on MIDI channel 1 by sending a Note Off for each key, 0 to 127.
#include <RtMidi.h>

#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <sys/prctl.h>
#include <unistd.h>

namespace {

// MIDI 1.0 status byte of a Note Off on channel 1 (0x80 | channel 0).
constexpr unsigned char noteOffChannel1 = 0x80;
// Release velocity sent with every Note Off: 40, a moderate release.
constexpr unsigned char releaseVelocity = 0x28;
// MIDI has 128 note numbers, 0 to 127.
constexpr unsigned int noteCount = 128;
// The longest pause usleep takes: the largest unsigned 32-bit count of microseconds.
constexpr double longestPause = 4294967295.0;

// Names under which other ALSA clients see this tool and its port.
const std::string clientName = "RtMidi Output Client";
const std::string portName = "RtMidi Output";

// Tells a user who gave no interval how to call the tool.
void printUsage(const char *programName)
{
    std::cout << "Usage: " << programName << " interval" << std::endl;
    std::cout << "interval is ms between messages" << std::endl;
}

// Picks the destination by the fixed rule (one port: that one; two or more: index 2) and opens it.
// Returns false when there is no output port at all; RtMidi's errors reach the caller.
// *opened gets the port's name as RtMidi lists it, so that the run can look for it again later.
bool chooseMidiPort(RtMidiOut *midiout, std::string *opened)
{
    const unsigned int nPorts = midiout->getPortCount();
    if (nPorts == 0) {
        std::cout << "No output ports available!" << std::endl;
        return false;
    }

    unsigned int portNumber = 2;
    if (nPorts == 1) {
        std::cout << std::endl << "Opening " << midiout->getPortName(0) << std::endl;
        portNumber = 0;
    }
    midiout->openPort(portNumber, portName);
    // Named once it is open: with exactly two ports there is no port 2 to name.
    *opened = midiout->getPortName(portNumber);
    return true;
}

// True while RtMidi still lists the port by the name it had when it was opened. A device that is
// unplugged, or a client that ends, takes its port out of the list; the kernel drops what is sent
// to a connection that is gone, and RtMidi reports nothing, so this is how the run can tell.
bool portStillListed(RtMidiOut &midiout, const std::string &name)
{
    const unsigned int nPorts = midiout.getPortCount();
    for (unsigned int i = 0; i < nPorts; ++i) {
        if (midiout.getPortName(i) == name) {
            return true;
        }
    }
    return false;
}

// Turns the interval in milliseconds into usleep's microseconds, clamped in double first
// so that the conversion is defined for every long: negative gives 0, too long gives the maximum.
std::uint32_t pauseMicroseconds(long intervalMs)
{
    const double pause = static_cast<double>(intervalMs) * 1000.0;
    if (pause <= 0.0) {
        return 0;
    }
    if (pause >= longestPause) {
        return static_cast<std::uint32_t>(longestPause);
    }
    return static_cast<std::uint32_t>(pause);
}

// Sends one Note Off per key in rising order, pausing before each one; reuses the one message.
void sweep(RtMidiOut &midiout, std::vector<unsigned char> &message, std::uint32_t pause)
{
    // The kernel may let a sleep run over by its timer slack (50 us by default) to save wake-ups;
    // the smallest slack ends each pause as close to the interval as it can, never before it.
    // Where the kernel refuses, the default slack does no harm, so the answer is not looked at.
    prctl(PR_SET_TIMERSLACK, 1UL);
    for (std::uint8_t note = 0; note < noteCount; ++note) {
        usleep(pause);
        message[0] = noteOffChannel1;
        message[1] = note;
        message[2] = releaseVelocity;
        midiout.sendMessage(&message);
    }
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc < 2) {
        // A process may be started with no argument vector at all; name the tool then.
        printUsage(argc > 0 ? argv[0] : "noteoff-sweep");
        return EXIT_FAILURE;
    }
    const long interval = std::strtol(argv[1], nullptr, 10);
    std::vector<unsigned char> message(3, 0);

    std::unique_ptr<RtMidiOut> midiout;
    try {
        midiout = std::make_unique<RtMidiOut>(RtMidi::LINUX_ALSA, clientName);
    } catch (RtMidiError &error) {
        error.printMessage();
        return EXIT_FAILURE;
    }

    int status = EXIT_SUCCESS;
    try {
        std::string opened;
        if (chooseMidiPort(midiout.get(), &opened)) {
            sweep(*midiout, message, pauseMicroseconds(interval));
            if (portStillListed(*midiout, opened)) {
                std::cout << "panic!" << std::endl;
            } else {
                std::cerr << "noteoff-sweep: the port \"" << opened
                          << "\" went away during the sweep: not every Note Off reached it" << std::endl;
                status = EXIT_FAILURE;
            }
        }
    } catch (RtMidiError &error) {
        // No port could be opened, or a message could not be sent: nothing more goes out.
        error.printMessage();
        status = EXIT_FAILURE;
    }

    // Closing the output object closes its port and its sequencer client.
    midiout.reset();
    return status;
}
