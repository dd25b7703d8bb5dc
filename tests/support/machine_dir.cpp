#include "tests/support/machine_dir.h"

#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <sstream>

namespace testing_support {

TempDir::TempDir() {
    const char* base = getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/kestrel-test-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back(0);
    char* p = mkdtemp(buf.data());
    path_ = p ? p : "";
}

TempDir::~TempDir() {
    if (!path_.empty()) {
        std::string cmd = "chmod -R u+w '" + path_ + "' 2>/dev/null; rm -rf '" + path_ + "'";
        if (system(cmd.c_str()) != 0) {
        }
    }
}

void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), std::streamsize(bytes.size()));
}

std::string ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

bool FileExists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

void MakeDirs(const std::string& path) {
    std::string cur;
    for (size_t i = 0; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '/') {
            if (!cur.empty()) ::mkdir(cur.c_str(), 0755);
        }
        if (i < path.size()) cur += path[i];
    }
}

std::vector<std::string> ListDir(const std::string& path) {
    std::vector<std::string> names;
    DIR* d = opendir(path.c_str());
    if (!d) return names;
    while (struct dirent* e = readdir(d)) {
        std::string n = e->d_name;
        if (n != "." && n != "..") names.push_back(n);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

void FileDosDateTime(const std::string& path, unsigned* date, unsigned* time) {
    struct stat st;
    *date = *time = 0;
    if (::stat(path.c_str(), &st) != 0) return;
    struct tm t;
    time_t m = st.st_mtime;
    localtime_r(&m, &t);
    *date = unsigned(((t.tm_year - 80) << 9) | ((t.tm_mon + 1) << 5) | t.tm_mday);
    *time = unsigned((t.tm_hour << 11) | (t.tm_min << 5) | (t.tm_sec / 2));
}

std::string BuildFile(const std::string& relative) { return std::string(KESTREL_BUILD_DIR) + "/" + relative; }

int Shell(const std::string& command, std::string* out) {
    ::setenv("MTOOLS_SKIP_CHECK", "1", 1);  // mtools complains of geometries no drive has
    FILE* p = ::popen((command + " 2>&1").c_str(), "r");
    if (!p) return -1;
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
    if (out) *out = text;
    int status = ::pclose(p);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string ShellQuote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

std::vector<host::NamedDrive> Drives(const std::vector<std::string>& texts) {
    std::vector<host::NamedDrive> drives;
    for (const std::string& t : texts) {
        host::NamedDrive named;
        std::string error;
        if (!host::ParseNamedDrive(t, &named, &error)) abort();  // the test's own mistake
        drives.push_back(named);
    }
    return drives;
}

std::vector<std::string> DriveTexts(const std::vector<host::NamedDrive>& drives) {
    std::vector<std::string> texts;
    for (const host::NamedDrive& d : drives)
        texts.push_back(std::string(1, d.letter) + "=" + d.path + (d.partition ? ":" + std::to_string(d.partition) : ""));
    return texts;
}

std::map<char, std::string> DriveLabels(const std::vector<host::NamedDrive>& drives) {
    std::map<char, std::string> labels;
    for (const host::NamedDrive& d : drives)
        if (!d.label.empty()) labels[d.letter] = d.label;
    return labels;
}

}  // namespace testing_support
