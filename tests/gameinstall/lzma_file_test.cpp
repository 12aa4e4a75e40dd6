/*
 * Checks the unpacking of .lzma files to disk. Test data is packed in memory with liblzma, written
 * to a temporary folder and unpacked by the function under test, which is given the expected hash
 * and size of the raw bytes. After each refusal the tests also look for the target file, because a
 * partial or wrong one left behind could later be taken for a finished download.
 */
#include <gtest/gtest.h>

#include <lzma.h>

#include <algorithm>

#include "files/file_hash.h"
#include "gameinstall/archives/lzma_file.h"
#include "gameinstall/install_error.h"
#include "temp_dir.h"

namespace fs = std::filesystem;
using corvane::gameinstall::GameInstallError;
using corvane::testing::read_file;
using corvane::testing::TempDir;
using corvane::testing::write_file;

namespace {

// Packs a string into the older .lzma container, which has a short header and no checksum of its
// own. The checks are EXPECT and not ASSERT because a fatal assertion cannot be used in a function
// that returns a value.
std::string lzma_alone_compress(const std::string& data) {
    lzma_options_lzma options;
    lzma_lzma_preset(&options, 6);
    lzma_stream stream = LZMA_STREAM_INIT;
    EXPECT_EQ(lzma_alone_encoder(&stream, &options), LZMA_OK);
    // A single LZMA_FINISH call reaches LZMA_STREAM_END only if the output fits, so the buffer
    // gets 1024 bytes beyond the input size for the header and small inputs.
    std::string out(data.size() + 1024, '\0');
    stream.next_in = reinterpret_cast<const uint8_t*>(data.data());
    stream.avail_in = data.size();
    stream.next_out = reinterpret_cast<uint8_t*>(out.data());
    stream.avail_out = out.size();
    EXPECT_EQ(lzma_code(&stream, LZMA_FINISH), LZMA_STREAM_END);
    // avail_out now holds the unused room, so the difference is the packed length. Without the
    // cut, zero bytes would trail the stream.
    out.resize(out.size() - stream.avail_out);
    lzma_end(&stream);
    return out;
}

// The hash passed in is that of the unpacked bytes, so it also covers mistakes made while
// unpacking.
TEST(DecompressLzma, ChecksTheDecompressedBytesAgainstTheRawHash) {
    TempDir dir;
    std::string raw;
    for (int i = 0; i < 20000; ++i)
        raw += "line " + std::to_string(i) + "\n";
    write_file(dir / "file.lzma", lzma_alone_compress(raw));

    corvane::gameinstall::decompress_lzma_file(dir / "file.lzma", dir / "file",
                                               corvane::files::sha1_hex(raw));
    EXPECT_EQ(read_file(dir / "file"), raw);

    // The archive itself is intact here, so the refusal comes from the hash comparison alone.
    EXPECT_THROW(corvane::gameinstall::decompress_lzma_file(
                     dir / "file.lzma", dir / "other", corvane::files::sha1_hex("something else")),
                 GameInstallError);
    EXPECT_FALSE(fs::exists(dir / "other"));

    // The hash may come in capitals.
    std::string upper = corvane::files::sha1_hex(raw);
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
    corvane::gameinstall::decompress_lzma_file(dir / "file.lzma", dir / "upper", upper);
    EXPECT_EQ(read_file(dir / "upper"), raw);

    // Cut short: refused even with no hash to check against.
    const std::string packed = read_file(dir / "file.lzma");
    write_file(dir / "short.lzma", packed.substr(0, packed.size() / 2));
    EXPECT_THROW(corvane::gameinstall::decompress_lzma_file(dir / "short.lzma", dir / "short", ""),
                 GameInstallError);
    EXPECT_FALSE(fs::exists(dir / "short"));

    // With an empty hash there is nothing to compare, so the decoder has to reject these bytes by
    // itself.
    write_file(dir / "broken.lzma", "this is not lzma data at all");
    EXPECT_THROW(
        corvane::gameinstall::decompress_lzma_file(dir / "broken.lzma", dir / "broken", ""),
        GameInstallError);
    EXPECT_FALSE(fs::exists(dir / "broken"));
}

// Covers two limits apart from the hash: how many bytes may come out, and how much memory the
// decoder may take.
TEST(DecompressLzma, StopsAtTheRawSizeAndBoundsTheDecoderMemory) {
    TempDir dir;
    const std::string raw(1024 * 1024, 'r');
    const std::string packed = lzma_alone_compress(raw);
    write_file(dir / "file.lzma", packed);
    const std::string sha1 = corvane::files::sha1_hex(raw);
    using corvane::gameinstall::decompress_lzma_file;

    // A promised size of exactly 1048576 bytes is accepted, so the limit itself is still allowed.
    decompress_lzma_file(dir / "file.lzma", dir / "exact", sha1, raw.size());
    EXPECT_EQ(read_file(dir / "exact"), raw);
    // One byte more than the manifest promises fails, even before the hash is looked at.
    for (const std::uint64_t promised : {raw.size() - 1, std::uint64_t{1000}, raw.size() + 1}) {
        // The loop tries 1048575, 1000 and 1048577, so output that is too long and output that is
        // too short both fail. EXPECT_THROW would not do here, since the message has to be read as
        // well.
        try {
            decompress_lzma_file(dir / "file.lzma", dir / "wrong", "", promised);
            ADD_FAILURE() << "taken with a promised size of " << promised;
        } catch (const GameInstallError& error) {
            // The Korean word for "size" must be in the message, which tells this refusal from a
            // decoding error of the same type.
            EXPECT_NE(std::string(error.what()).find("크기"), std::string::npos) << error.what();
        }
        EXPECT_FALSE(fs::exists(dir / "wrong"));
    }

    // A header asking for a 4 GiB dictionary is refused instead of allocated.
    std::string greedy = packed;
    // Bytes 1 to 4 of the header hold the dictionary size, lowest byte first. Four times 0xFF
    // gives 4294967295, one byte short of 4 GiB.
    for (int i = 1; i <= 4; ++i)
        greedy[static_cast<std::size_t>(i)] = '\xFF';
    write_file(dir / "greedy.lzma", greedy);
    try {
        // Hash and size are the right ones, so only the dictionary size is left as a reason to
        // refuse.
        decompress_lzma_file(dir / "greedy.lzma", dir / "greedy", sha1, raw.size());
        ADD_FAILURE() << "a 4 GiB dictionary was allocated";
    } catch (const GameInstallError& error) {
        // The Korean word for "memory" shows that the memory limit was hit and not the size check.
        EXPECT_NE(std::string(error.what()).find("메모리"), std::string::npos) << error.what();
    }
    EXPECT_FALSE(fs::exists(dir / "greedy"));
}

} // namespace
