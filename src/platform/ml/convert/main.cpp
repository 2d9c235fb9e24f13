#include "platform/ml/convert/ModelConverter.h"
#include "platform/process/SignalStop.h"

#include <iostream>

int main(int argc, char** argv) {
    // Ctrl+C or a kill stops the conversion between two tensors, which takes its hidden folder away.
    velnote::platform::SignalStop signals;
    const int status = velnote::platform::ml::runConvertModelCommand({argv, static_cast<std::size_t>(argc)},
                                                                     std::cout, std::cerr, signals.token());
    if (status != 0)
        signals.endAsSignalled();
    return status;
}
