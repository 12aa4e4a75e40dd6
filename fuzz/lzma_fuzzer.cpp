// Java runtime files come compressed as .lzma ("LZMA alone") and are unpacked before their
// SHA-1 is checked.
#include <lzma.h>

#include "files/file_hash.h"
#include "gameinstall/archives/lzma_file.h"
#include "gameinstall/install_error.h"
#include "gameinstall_checks.h"

using namespace corvane;
namespace fs = std::filesystem;

namespace {

std::string compress(std::string_view raw) {
    lzma_stream stream = LZMA_STREAM_INIT;
    lzma_options_lzma options;
    lzma_lzma_preset(&options, 0);
    options.dict_size = 1 << 16; // small, so each run stays cheap
    fuzz::require(lzma_alone_encoder(&stream, &options) == LZMA_OK, "the encoder starts");
    std::string packed(raw.size() + raw.size() / 2 + 1024, '\0');
    stream.next_in = reinterpret_cast<const std::uint8_t*>(raw.data());
    stream.avail_in = raw.size();
    stream.next_out = reinterpret_cast<std::uint8_t*>(packed.data());
    stream.avail_out = packed.size();
    const lzma_ret result = lzma_code(&stream, LZMA_FINISH);
    fuzz::require(result == LZMA_STREAM_END, "the encoder finishes in one call");
    packed.resize(packed.size() - stream.avail_out);
    lzma_end(&stream);
    return packed;
}

std::string read_all(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = fuzz::as_text(data, size);
    const fs::path work = fuzz::scratch_directory();
    const fs::path packed = work / "file.lzma";
    const fs::path target = work / "file";
    std::error_code error;
    fs::remove(target, error);

    // The input as a compressed file: unpacked or refused, and nothing left when refused.
    fuzz::write_bytes(packed, input);
    try {
        gameinstall::decompress_lzma_file(packed, target, "");
    } catch (const gameinstall::GameInstallError&) {
        fuzz::require(!fs::exists(target), "a refused file leaves nothing under its name");
    }
    fs::remove(target, error);

    // The input as the raw file: packed and unpacked again, it comes back byte for byte.
    fuzz::write_bytes(packed, compress(input));
    gameinstall::decompress_lzma_file(packed, target, files::sha1_hex(input));
    fuzz::require(read_all(target) == input, "unpacking gives back what was packed");
    return 0;
}
