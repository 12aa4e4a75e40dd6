/*
 * Decodes in one streaming pass: each round reads input if needed, decodes up to 64 KiB, counts
 * it, hashes it and writes it to a partial file. Size and hash are compared once the stream has
 * ended, and only then does the commit rename the result onto the target. The decoder's memory is
 * not owned by a destructor, so each exit from the loop calls lzma_end() before it throws.
 */
#include "gameinstall/archives/lzma_file.h"

#include <lzma.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <system_error>

#include "files/ascii_text.h"
#include "files/file_hash.h"
#include "files/partial_file.h"
#include "gameinstall/install_error.h"
#include "gameinstall/safe_path.h"
#include "net/http_client.h"

namespace corvane::gameinstall {

namespace fs = std::filesystem;

void decompress_lzma_file(const fs::path& source, const fs::path& target, const std::string& sha1,
                          std::optional<std::uint64_t> raw_size) {
    // Output stops one byte past what the manifest promises; without a promise, at the
    // ceiling for files of unknown size.
    const std::uint64_t most = raw_size.value_or(net::max_unsized_download);
    std::ifstream in(source, std::ios::binary);
    if (!in)
        throw GameInstallError("파일을 읽지 못했습니다: " + generic_path_text(source));
    // Optional so that the constructor's exception can be caught here while the object itself
    // outlives the try block.
    std::optional<files::PartialFile> out;
    try {
        out.emplace(target);
    } catch (const std::system_error& error) {
        throw_write_failure(target, error);
    }

    // The partial file goes with `out` on every way out.
    auto fail = [&](const std::string& reason) {
        throw GameInstallError(reason + ": " + generic_path_text(target));
    };

    lzma_stream stream = LZMA_STREAM_INIT;
    if (lzma_alone_decoder(&stream, lzma_memory_limit) != LZMA_OK)
        fail("압축 해제를 시작하지 못했습니다");
    files::Sha1Hasher hasher;
    std::array<char, 64 * 1024> input{};
    std::array<char, 64 * 1024> output{};
    lzma_action action = LZMA_RUN;
    lzma_ret result = LZMA_OK;
    std::uint64_t written = 0;
    while (result != LZMA_STREAM_END) {
        // New input is read only when the decoder has used up the last piece, since next_in points
        // into this same buffer.
        if (stream.avail_in == 0 && action == LZMA_RUN) {
            in.read(input.data(), input.size());
            stream.next_in = reinterpret_cast<const uint8_t*>(input.data());
            stream.avail_in = static_cast<size_t>(in.gcount());
            // A short read sets the stream's fail bit, so the last bytes go in together with
            // LZMA_FINISH. From then on the action stays the same, as liblzma requires. A read
            // error takes this path too and shows up as a stream without an end.
            if (!in)
                action = LZMA_FINISH;
        }
        stream.next_out = reinterpret_cast<uint8_t*>(output.data());
        // Never more room than one byte past the promised size: a bomb inflates no further.
        const std::size_t room =
            static_cast<std::size_t>(std::min<std::uint64_t>(output.size(), most - written + 1));
        // With a promise of 100000 bytes the first round has room for 65536 and the second for
        // 100000 - 65536 + 1 = 34465. `written` can't exceed `most` here, so the subtraction
        // doesn't wrap and the room is at least 1.
        stream.avail_out = room;
        result = lzma_code(&stream, action);
        const std::size_t produced = room - stream.avail_out;
        written += produced;
        // Filling that extra byte proves the output is too long. The test comes before hashing and
        // writing, so the surplus doesn't reach the partial file.
        if (written > most) {
            lzma_end(&stream);
            fail("압축을 푼 자바 런타임 파일이 목록의 크기보다 큽니다");
        }
        hasher.update(output.data(), produced);
        try {
            out->write(output.data(), produced);
        } catch (const std::system_error& error) {
            lzma_end(&stream);
            throw_write_failure(target, error);
        }
        // Tested before the general error case so that it gets a message of its own.
        if (result == LZMA_MEMLIMIT_ERROR) {
            lzma_end(&stream);
            fail("압축된 자바 런타임 파일이 너무 큰 메모리를 요구합니다");
        }
        if (result != LZMA_OK && result != LZMA_STREAM_END) {
            lzma_end(&stream);
            fail("압축된 자바 런타임 파일이 손상되었습니다");
        }
        // Without this test the loop would go on until liblzma answers the lack of progress with
        // LZMA_BUF_ERROR, and a cut file would be reported as a damaged one.
        if (action == LZMA_FINISH && result == LZMA_OK && produced == 0 && stream.avail_in == 0) {
            // All input used and no end reached: the file was cut short.
            lzma_end(&stream);
            fail("압축된 자바 런타임 파일이 중간에 끊겼습니다");
        }
    }
    lzma_end(&stream);
    // Too much output has already thrown inside the loop, so this catches a stream that ended
    // early.
    if (raw_size && written != *raw_size)
        fail("압축을 푼 자바 런타임 파일의 크기가 목록과 다릅니다");
    const std::string actual = hasher.finish_hex();
    // An empty sha1 skips the comparison; the hasher's text is compared with the lower-cased
    // expected value.
    if (!sha1.empty() && actual != files::ascii_lower(sha1))
        fail("압축을 푼 자바 런타임 파일의 SHA-1이 맞지 않습니다");
    try {
        out->commit(files::Durability::renamed);
    } catch (const std::system_error& error) {
        throw_write_failure(target, error);
    }
}

} // namespace corvane::gameinstall
