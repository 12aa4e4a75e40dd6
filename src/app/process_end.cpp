#include "app/process_end.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>

namespace corvane::app {

void end_process(int exit_code) {
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    std::_Exit(exit_code);
}

} // namespace corvane::app
