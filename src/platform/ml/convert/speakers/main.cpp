#include "platform/ml/convert/SpeakerNetworkConverter.h"

#include <iostream>

int main(int argc, char** argv) {
    return velnote::platform::ml::runConvertSpeakerNetworksCommand({argv, static_cast<std::size_t>(argc)},
                                                                   std::cout, std::cerr);
}
