// What the first "file.list" page of a folder of 100,000 files costs, beside one plain pass that
// reads the folder and asks every entry's type and resolved path. Goal: at most twice the pass.
#include "app/resources/local_resource_store.h"

#include "tests/support/temp_dir.h"

#include <benchmark/benchmark.h>

#include <QFile>
#include <QString>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include <dirent.h>
#include <sys/stat.h>

namespace brevanta {
namespace {

constexpr int files = 100000;

// A profile and a granted folder of `files` small files, made once.
struct LargeFolder
{
    test::TempDir temp;
    std::filesystem::path folder = temp / "docs";
    LocalResourceStore store{QString::fromStdString((temp / "profile").string()), QStringLiteral("net1/dev1")};
    std::string id;

    LargeFolder()
    {
        std::filesystem::create_directories(temp / "profile");
        std::filesystem::create_directories(folder);
        for (int index = 0; index < files; ++index) {
            char name[32];
            std::snprintf(name, sizeof name, "file-%06d.txt", index);
            std::ofstream(folder / name) << "x";
        }
        store.grant(QString::fromStdString(folder.string()));
        id = store.readSettings()["roots"][0]["id"].get<std::string>();
    }
};

LargeFolder &largeFolder()
{
    static LargeFolder made;
    return made;
}

void plainPass(benchmark::State &state)
{
    LargeFolder &large = largeFolder();
    const std::string prefix = large.folder.string() + "/";
    for (auto _ : state) {
        std::unique_ptr<DIR, int (*)(DIR *)> directory(::opendir(large.folder.c_str()), ::closedir);
        std::size_t kept = 0;
        while (const dirent *entry = ::readdir(directory.get())) {
            const std::string path = prefix + entry->d_name;
            struct stat info {};
            char resolved[PATH_MAX];
            if (::lstat(path.c_str(), &info) == 0 && ::realpath(path.c_str(), resolved))
                ++kept;
        }
        benchmark::DoNotOptimize(kept);
    }
}

void firstPage(benchmark::State &state)
{
    LargeFolder &large = largeFolder();
    const Json value{{"resource", large.id}};
    for (auto _ : state) {
        Json page = large.store.serve(QStringLiteral("file.list"), value);
        benchmark::DoNotOptimize(page);
    }
}

BENCHMARK(plainPass)->Unit(benchmark::kMillisecond);
BENCHMARK(firstPage)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace brevanta
