#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "gameinstall/installer_callbacks.h"
#include "net/parallel_downloader.h"

namespace corvane::gameinstall {

// One file of a runtime manifest: where it goes and where it comes from, whole or packed.
struct RuntimeFile {
    std::filesystem::path target;
    std::string raw_sha1;
    std::optional<std::uint64_t> raw_size;
    std::string raw_url;
    std::string lzma_sha1;
    std::optional<std::uint64_t> lzma_size;
    std::string lzma_url;
    bool executable = false;
};
struct RuntimeLink {
    std::filesystem::path link;
    std::string target; // as the manifest gives it, relative to the link's folder
};
struct RuntimeFilePlan {
    std::vector<std::filesystem::path> directories;
    std::vector<RuntimeFile> files;
    std::vector<RuntimeLink> links;
};
// The entries of a runtime manifest ({"files": {path: entry}}) placed under `root`, checked
// before anything is written: every path and link target stays inside `root`, nothing lies
// below one of the manifest's links, and every file has a URL and a raw SHA-1. Reads nothing
// from disk.
RuntimeFilePlan plan_runtime_files(const nlohmann::json& manifest,
                                   const std::filesystem::path& root);
// A runtime's files under a folder, between their preparation (folders made, files already
// right left out of `requests`) and their completion.
struct RuntimeFileWork {
    std::filesystem::path root;
    RuntimeFilePlan plan;
    std::vector<net::DownloadRequest> requests;
    std::vector<std::size_t> to_unpack; // files of `plan` fetched packed
};
RuntimeFileWork prepare_runtime_files(net::ParallelDownloader& downloader,
                                      const nlohmann::json& manifest,
                                      const std::filesystem::path& root,
                                      const std::string& mirror_base);
// Once every request is in place: unpacks, sets executable bits and makes the links.
void finish_runtime_files(net::ParallelDownloader& downloader, const RuntimeFileWork& work,
                          const InstallerCallbacks& callbacks);

// Installs the files of a runtime manifest ({"files": {path: entry}}) under `root`:
// directories, files (the lzma download when offered, decompressed and checked against the raw
// SHA-1), executable bits, and links. Every entry path and link target is checked to stay
// inside `root` before anything is fetched. URLs go through `mirror_base`.
void install_runtime_files(net::ParallelDownloader& downloader, const nlohmann::json& manifest,
                           const std::filesystem::path& root, const std::string& mirror_base,
                           const InstallerCallbacks& callbacks);

} // namespace corvane::gameinstall
