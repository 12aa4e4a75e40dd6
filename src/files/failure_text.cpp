#include "files/failure_text.h"

#include "platform/held_file.h"

namespace corvane::files {

// Windows gives its words in the ANSI code page, so there the number is told instead.
std::string system_error_words(const std::error_code& error) {
    if (error.category() == std::generic_category())
        return error.message();
    return "오류 코드 " + std::to_string(error.value());
}

std::string with_detail(std::string sentence, std::string_view detail) {
    if (!detail.empty()) {
        sentence += " (";
        sentence += detail;
        sentence += ')';
    }
    return sentence;
}

std::string describe_file_error(const std::error_code& error) {
    // Asked first: Windows reports another program's hold on a file as a refused access too.
    if (platform::is_file_in_use(error))
        return "다른 프로그램이 파일을 사용하고 있습니다. 게임이나 그 파일을 연 프로그램을 닫고 "
               "다시 시도해 주세요";
    if (error == std::errc::permission_denied || error == std::errc::operation_not_permitted)
        return "권한이 없습니다. 게임 폴더에 쓸 수 있는지, 백신 프로그램이 막고 있지 않은지 "
               "확인해 주세요";
    if (error == std::errc::no_space_on_device)
        return "디스크 공간이 부족합니다. 공간을 확보한 뒤 다시 시도해 주세요";
    if (error == std::errc::read_only_file_system)
        return "읽기 전용 디스크입니다. 쓸 수 있는 디스크인지 확인해 주세요";
    if (error == std::errc::file_exists || error == std::errc::not_a_directory ||
        error == std::errc::is_a_directory)
        return "같은 이름의 파일이나 폴더가 있습니다. 그 파일을 옮기거나 지운 뒤 다시 시도해 "
               "주세요";
    if (error == std::errc::no_such_file_or_directory)
        return "파일이나 폴더를 찾을 수 없습니다";
    if (error == std::errc::filename_too_long)
        return "경로가 너무 깁니다. 게임 폴더를 더 짧은 경로에 두어 주세요";
    if (error == std::errc::io_error)
        return with_detail("디스크를 읽거나 쓰는 중 오류가 났습니다. 디스크 상태를 확인해 주세요",
                           system_error_words(error));
    if (error == std::errc::too_many_files_open)
        return "열린 파일이 너무 많습니다. 다른 프로그램을 닫고 다시 시도해 주세요";
    return with_detail("파일 작업에 실패했습니다", system_error_words(error));
}

} // namespace corvane::files
