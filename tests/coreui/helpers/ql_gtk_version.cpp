// Prints the GTK version the core-UI library finds, asked twice (the second
// answer comes from what the first found).
#include <iostream>

#include "QLCoreUI/QLHotKeyFunctions.h"

int main() {
    const std::string first = Quellora::getGTKVersion();
    const std::string second = Quellora::getGTKVersion();
    std::cout << "[" << first << "][" << second << "]" << std::endl;
    return 0;
}
