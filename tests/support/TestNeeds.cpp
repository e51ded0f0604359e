/*
 * Looks a need up by its exact name in a comma-separated environment variable.
 */
#include "support/TestNeeds.h"

#include <cstdlib>
#include <sstream>

namespace testneeds
{
bool isRequired (const std::string& need)
{
    const char* listed = std::getenv ("TESSIVO_REQUIRE");
    if (listed == nullptr)
        return false;
    std::istringstream needs (listed);
    for (std::string item; std::getline (needs, item, ',');)
    {
        // Trims blanks, so "a, display" still lists display; an empty item gives npos and is
        // passed over.
        const auto first = item.find_first_not_of (" \t"), last = item.find_last_not_of (" \t");
        if (first != std::string::npos && item.substr (first, last - first + 1) == need)
            return true;
    }
    return false;
}
} // namespace testneeds
