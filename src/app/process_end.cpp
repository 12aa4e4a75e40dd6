#include "app/process_end.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "files/partial_file.h"
#include "platform/process.h"

namespace corvane::app {

void end_process(int exit_code) {
    // Workers are not unwound: the tools they run are ended, and what they were writing is
    // removed here instead. The next launch repairs what a tool left half done.
    platform::end_running_tools();
    files::discard_open_partial_files();
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    std::_Exit(exit_code);
}

} // namespace corvane::app
