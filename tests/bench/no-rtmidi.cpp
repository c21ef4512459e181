// no-rtmidi: noteoff-sweep's usage run without RtMidi: the same two lines through iostream, and no
// other library. Beside the tool's own usage run, it shows what loading RtMidi's libraries costs.
#include <iostream>

int main(int argc, char *argv[])
{
    std::cout << "Usage: " << (argc > 0 ? argv[0] : "noteoff-sweep") << " interval" << std::endl;
    std::cout << "interval is ms between messages" << std::endl;
    return 1;
}
