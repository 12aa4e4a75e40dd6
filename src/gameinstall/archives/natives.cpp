/*
 * Unpacks an archive of native libraries in two passes. The first walks all entries, drops
 * excluded ones and folders, settles each target path and refuses links, collecting the rest in a
 * list; the second writes them. A refused entry therefore throws before the first file is written.
 * The archive handle must stay open through both passes, because the second reads the data by
 * index.
 */
#include "gameinstall/archives/natives.h"

#include <zip.h>

#include <memory>
#include <system_error>

#include "gameinstall/install_error.h"
#include "gameinstall/safe_path.h"
#include "gameinstall/archives/zip_entry.h"

namespace corvane::gameinstall {

namespace fs = std::filesystem;

namespace {

struct ArchiveCloser {
    // zip_discard() closes without writing anything back, which suits an archive opened read-only.
    void operator()(zip_t* archive) const { zip_discard(archive); }
};

constexpr zip_uint8_t unix_system = 3; // ZIP_OPSYS_UNIX
// The file type sits in the top four bits of a Unix mode, and the mode in the upper 16 bits of the
// attributes. Mode 0120777 masks to 0120000, a link; 0100644 masks to 0100000, a plain file.
constexpr unsigned unix_type_mask = 0170000;
constexpr unsigned unix_link_type = 0120000;

struct Entry {
    // Data is fetched by index later, so two entries with the same name stay distinct.
    zip_uint64_t index;
    std::string name;
    fs::path target;
};

} // namespace

void extract_natives(const fs::path& archive_path, const fs::path& destination,
                     const std::vector<std::string>& exclude) {
    int error_code = 0;
    std::unique_ptr<zip_t, ArchiveCloser> archive(
        zip_open(generic_path_text(archive_path).c_str(), ZIP_RDONLY, &error_code));
    if (!archive)
        throw GameInstallError("네이티브 라이브러리 압축 파일을 열지 못했습니다: " +
                               generic_path_text(archive_path));

    std::vector<Entry> entries;
    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        const char* raw_name = zip_get_name(archive.get(), index, ZIP_FL_ENC_GUESS);
        if (raw_name == nullptr)
            continue;
        const std::string name = raw_name;
        bool excluded = false;
        // rfind() from position 0 can only match at the start, so "META-INF/" drops what lies
        // below that folder. An empty prefix would match each name and is ignored.
        for (const auto& prefix : exclude)
            excluded = excluded || (!prefix.empty() && name.rfind(prefix, 0) == 0);
        // A trailing slash marks a folder entry, which has no content to write.
        if (excluded || name.empty() || name.back() == '/')
            continue;
        Entry entry{index, name, join_inside(destination, name, "압축 파일 항목")};
        zip_uint8_t system = 0;
        zip_uint32_t attributes = 0;
        // Natives jars hold plain files; a link could only serve to write outside the folder.
        if (zip_file_get_external_attributes(archive.get(), index, 0, &system, &attributes) == 0 &&
            system == unix_system && ((attributes >> 16) & unix_type_mask) == unix_link_type)
            throw GameInstallError("네이티브 라이브러리 압축 파일에 링크가 있어 거부했습니다: " +
                                   generic_path_text(archive_path) + " (" + name + ")");
        entries.push_back(std::move(entry));
    }

    std::error_code error;
    fs::create_directories(destination, error);
    for (const auto& entry : entries) {
        // Done for each entry right before its write, when the destination and the folders of
        // earlier entries are already on disk.
        refuse_linked_folders(destination, entry.target, "압축 파일 항목");
        extract_zip_entry(archive.get(), entry.index, entry.target,
                          "네이티브 라이브러리를 읽지 못했습니다: " +
                              generic_path_text(archive_path) + " (" + entry.name + ")");
    }
}

} // namespace corvane::gameinstall
