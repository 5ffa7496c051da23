// A host that starts the logger and returns from main without stopping it: static destruction must
// drain and join the logger cleanly.
#include "logging/Logger.h"

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    Orvane::initLog(argv[1], "Acme", 2, Orvane::kLogLevelOff);
    ORVN_LOG(Orvane::LogLevel::Info, "last words of Orvane");
    return 0;
}
