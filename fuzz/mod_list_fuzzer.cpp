// The mod list comes from the file server; each line names a file written into the mods folder.
#include "content/mod_list.h"
#include "content/unicode_text.h"
#include "fuzz_support.h"

using namespace corvane;

namespace {

void check_file_name(std::string_view url, content::FileNameRules rules) {
    const auto name = content::mod_file_name(url, rules);
    if (!name)
        return;
    fuzz::require(!name->empty() && *name != "." && *name != "..", "a mod file name names a file");
    fuzz::require(name->find_first_of("/\\") == std::string::npos,
                  "a mod file name holds no separator");
    if (rules == content::FileNameRules::windows)
        fuzz::require(name->find(':') == std::string::npos,
                      "a Windows mod file name holds no stream separator");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::as_text(data, size);
    for (const std::string& url : content::parse_mod_list(text)) {
        fuzz::require(!url.empty(), "no empty line is listed");
        fuzz::require(content::trim_white_space(url) == url, "listed URLs are trimmed");
        fuzz::require(content::split_lines(url).size() == 1, "a listed URL is one line");
        check_file_name(url, content::FileNameRules::posix);
        check_file_name(url, content::FileNameRules::windows);
    }
    // The rule also sees names that no list line could carry (line breaks, NUL).
    check_file_name(text, content::FileNameRules::posix);
    check_file_name(text, content::FileNameRules::windows);
    return 0;
}
