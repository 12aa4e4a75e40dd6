#include "files/partial_file.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <optional>
#include <set>

#include "temp_dir.h"

namespace corvane::files {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

std::set<std::string> names_in(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

#ifndef _WIN32
// Another launcher: a child process that makes a partial file (or a work folder) in `folder`,
// tells its path, and waits to be killed.
class OtherLauncher {
public:
    enum class Makes { partial_file, work_folder };

    OtherLauncher(const fs::path& folder, Makes makes) {
        int fds[2];
        EXPECT_EQ(pipe(fds), 0);
        m_pid = fork();
        if (m_pid == 0) {
            close(fds[0]);
            std::optional<PartialFile> file;
            std::optional<WorkFolder> work;
            std::string path;
            if (makes == Makes::partial_file) {
                file.emplace(folder / "target.jar");
                file->write("half");
                path = file->path().string();
            } else {
                work.emplace(folder, "corvane-forge-");
                write_file(work->path() / "inside.txt", "data");
                path = work->path().string();
            }
            path += "\n";
            if (::write(fds[1], path.data(), path.size()) < 0)
                _exit(1);
            pause();
            _exit(0);
        }
        close(fds[1]);
        char buffer[4096];
        while (m_path.empty() || m_path.back() != '\n') {
            const ssize_t size = read(fds[0], buffer, sizeof(buffer));
            if (size <= 0)
                break;
            m_path.append(buffer, static_cast<std::size_t>(size));
        }
        close(fds[0]);
        if (!m_path.empty())
            m_path.pop_back();
    }
    ~OtherLauncher() { kill_now(); }

    fs::path path() const { return m_path; }
    void kill_now() {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
    }

private:
    pid_t m_pid = -1;
    std::string m_path;
};

#endif

TEST(PartialFile, IsCommittedUnderTheTargetOrRemovedOnEveryOtherWayOut) {
    TempDir dir;
    {
        PartialFile file(dir / "a.txt");
        EXPECT_TRUE(is_partial_file_name(file.path().filename().string()))
            << file.path().filename();
        file.write("content");
        file.commit(Durability::flushed);
    }
    EXPECT_EQ(read_file(dir / "a.txt"), "content");
    {
        PartialFile file(dir / "b.txt");
        file.write("half");
    }
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"a.txt"});
}

TEST(PartialFile, TwoWritersOfOneTargetGetTheirOwnFiles) {
    TempDir dir;
    PartialFile first(dir / "same.jar");
    PartialFile second(dir / "same.jar");
    EXPECT_NE(first.path(), second.path());
    first.write("first");
    second.write("second");
    first.commit(Durability::renamed);
    second.commit(Durability::renamed);
    EXPECT_EQ(read_file(dir / "same.jar"), "second");
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"same.jar"});
}

TEST(PartialFile, ACopyIsWholeOrNothing) {
    TempDir dir;
    // Bigger than one piece of the copy, and not a multiple of it.
    std::string content(600 * 1024 + 7, '\0');
    for (std::size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>(i * 7 + i / 4096);
    write_file(dir / "client.jar", content);
    fs::create_directories(dir / "copy");
    copy_whole_file(dir / "client.jar", dir / "copy" / "forge.jar", Durability::renamed);
    EXPECT_EQ(read_file(dir / "copy" / "forge.jar"), content);

    // A source that cannot be read leaves no file behind, not an empty one.
    EXPECT_THROW(
        copy_whole_file(dir / "missing.jar", dir / "copy" / "other.jar", Durability::renamed),
        std::system_error);
    EXPECT_EQ(names_in(dir / "copy"), std::set<std::string>{"forge.jar"});
}

#ifndef _WIN32 // links need a privilege there
TEST(PartialFile, ReplacesALinkAtTheTargetInsteadOfWritingThroughIt) {
    TempDir dir;
    write_file(dir / "elsewhere.txt", "theirs");
    fs::create_symlink(dir / "elsewhere.txt", dir / "target.txt");
    write_whole_file(dir / "target.txt", "ours", Durability::flushed);
    EXPECT_FALSE(fs::is_symlink(dir / "target.txt"));
    EXPECT_EQ(read_file(dir / "target.txt"), "ours");
    EXPECT_EQ(read_file(dir / "elsewhere.txt"), "theirs");
}

#endif

struct NameCase {
    std::string name;
    bool ours;
};

class PartialFileNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(PartialFileNames, OnlyTheLaunchersOwnPatternCounts) {
    EXPECT_EQ(is_partial_file_name(GetParam().name), GetParam().ours) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(Table, PartialFileNames,
                         ::testing::Values(NameCase{".corvane-12-3-0badf00d.part", true},
                                           NameCase{".corvane-1-1-00000000.part", true},
                                           NameCase{".corvane-12-3-0badf00.part", false},
                                           NameCase{".corvane-12-3-0BADF00D.part", false},
                                           NameCase{".corvane-x-3-0badf00d.part", false},
                                           NameCase{".corvane-12-0badf00d.part", false},
                                           NameCase{".corvane-notes.part", false},
                                           NameCase{"corvane-12-3-0badf00d.part", false},
                                           NameCase{".corvane-12-3-0badf00d.part2", false},
                                           NameCase{".mod.jar.1.part", false}));

#ifndef _WIN32 // the other launcher is a forked child
TEST(Sweep, RemovesALeftoverOnceItsWriterIsKilledAndNeverTouchesOthers) {
    TempDir dir;
    fs::create_directories(dir / "deep/er");
    write_file(dir / "deep/er/.corvane-7-7-0badf00d.part", "left by a killed run");
    write_file(dir / "deep/er/.corvane-notes.part", "a player's file");
    fs::create_symlink(dir / "deep/er/.corvane-notes.part", dir / ".corvane-8-8-0badf00d.part");
    OtherLauncher other(dir / "deep", OtherLauncher::Makes::partial_file);
    ASSERT_TRUE(fs::exists(other.path()));

    sweep_partial_files(dir.path(), SweepDepth::this_folder);
    EXPECT_TRUE(fs::exists(dir / "deep/er/.corvane-7-7-0badf00d.part"));

    sweep_partial_files(dir.path(), SweepDepth::whole_tree);
    EXPECT_FALSE(fs::exists(dir / "deep/er/.corvane-7-7-0badf00d.part"));
    EXPECT_TRUE(fs::exists(other.path())) << "another launcher is still writing it";
    EXPECT_EQ(read_file(dir / "deep/er/.corvane-notes.part"), "a player's file");
    EXPECT_TRUE(fs::is_symlink(dir / ".corvane-8-8-0badf00d.part"));

    other.kill_now();
    sweep_partial_files(dir.path(), SweepDepth::whole_tree);
    EXPECT_FALSE(fs::exists(other.path()));
}

TEST(Sweep, RemovesAWorkFolderOnceItsOwnerIsKilled) {
    TempDir dir;
    fs::create_directories(dir / "corvane-forge-a player's folder");
    OtherLauncher other(dir.path(), OtherLauncher::Makes::work_folder);
    ASSERT_TRUE(fs::exists(other.path() / "inside.txt"));

    sweep_work_folders(dir.path(), "corvane-forge-");
    EXPECT_TRUE(fs::exists(other.path() / "inside.txt"));

    other.kill_now();
    sweep_work_folders(dir.path(), "corvane-forge-");
    EXPECT_FALSE(fs::exists(other.path()));
    EXPECT_TRUE(fs::exists(dir / "corvane-forge-a player's folder"));
}

#endif

TEST(WorkFolder, IsRemovedUnlessCommittedAndReplacesItsTargetWhenCommitted) {
    TempDir dir;
    fs::path made;
    {
        WorkFolder work(dir.path(), ".corvane-runtime-");
        made = work.path();
        write_file(work.path() / "bin/java", "java");
    }
    EXPECT_FALSE(fs::exists(made));
    write_file(dir / "home/old", "old");
    {
        WorkFolder work(dir.path(), ".corvane-runtime-");
        write_file(work.path() / "new", "new");
        work.commit_as(dir / "home");
    }
    EXPECT_EQ(names_in(dir / "home"), std::set<std::string>{"new"});
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"home"});
}

// Windows cannot remove an open file, nor a folder with one in it: the open files are closed
// first, and their owners, still running, are not handed a closed handle.
TEST(DiscardOpenPartialFiles, RemovesWhatThisProcessStillHasOpen) {
    TempDir dir;
    PartialFile file(dir / "a.jar");
    WorkFolder work(dir.path(), "corvane-forge-");
    PartialFile inside(work.path() / "b.jar");
    file.write("half");
    inside.write("half");
    discard_open_partial_files();
    EXPECT_TRUE(names_in(dir.path()).empty());
#ifdef _WIN32
    EXPECT_THROW(file.write("more"), std::system_error);
#endif
    EXPECT_THROW(inside.commit(Durability::renamed), std::system_error);
    EXPECT_TRUE(names_in(dir.path()).empty());
}

} // namespace
} // namespace corvane::files
