#include "platform/ml/convert/SpeakerNetworkConverter.h"
#include "platform/process/SignalStop.h"

#include <iostream>

int main(int argc, char** argv) {
    // Ctrl+C or a kill stops the conversion between two files, which takes the hidden ones away.
    velnote::platform::SignalStop signals;
    const int status = velnote::platform::ml::runConvertSpeakerNetworksCommand(
        {argv, static_cast<std::size_t>(argc)}, std::cout, std::cerr, signals.token());
    if (status != 0)
        signals.endAsSignalled();
    return status;
}
