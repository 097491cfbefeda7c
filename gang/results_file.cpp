/*
 * Refuses a results path that cannot be written or that is one of the gang's own inputs, and later
 * replaces the file there in a single step. Existing files are compared by device and inode, so
 * another link to the same file is recognised whatever its name. The check and the write both
 * resolve the path through target_of, so they look at the same directory. Nothing is kept between
 * the calls, so the write reports its own failures even after a check that passed.
 */
#include "gang/results_file.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tty/write_all.h"

namespace gang {

namespace {

// The file a link leads to, where there is one; path itself otherwise.
std::string target_of(const std::string& path) {
    // realpath fails for a name that does not exist yet; the path is then used as given.
    char resolved[PATH_MAX];
    return realpath(path.c_str(), resolved) ? std::string(resolved) : path;
}

// "a.json" gives ".", "/a.json" gives "/" and "/x/a.json" gives "/x".
std::string directory_of(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string name_of(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

const char* kind_of(mode_t mode) {
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a regular file";
}

} // namespace

bool check_results_path(const std::string& option, const std::string& path, const std::vector<std::string>& inputs,
                        std::string& error) {
    const std::string named = option + " " + path + ": ";
    struct stat st;
    if (stat(path.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode)) {
            error = named + "is " + std::string(kind_of(st.st_mode)) +
                    ": the results go to a regular file or a new name";
            return false;
        }
        for (const std::string& in : inputs) {
            struct stat other;
            if (stat(in.c_str(), &other) == 0 && other.st_dev == st.st_dev && other.st_ino == st.st_ino) {
                error = named + "is " + in + ", which the gang reads or runs: name a file of its own for the results";
                return false;
            }
        }
        // The rename in write_results_file needs write permission on the directory only, so
        // without this test a read-only results file would be replaced.
        if (access(path.c_str(), W_OK) != 0) {
            error = named + std::strerror(errno);
            return false;
        }
    } else if (errno != ENOENT) {
        error = named + std::strerror(errno);
        return false;
    }
    // ENOENT from the first stat also covers a missing directory, which is told apart from a new
    // name here.
    std::string dir = directory_of(target_of(path));
    struct stat d;
    if (stat(dir.c_str(), &d) != 0 || !S_ISDIR(d.st_mode)) {
        error = named + "no such directory: " + dir;
        return false;
    }
    if (access(dir.c_str(), W_OK | X_OK) != 0) {
        error = named + "the directory " + dir + " cannot be written: " + std::strerror(errno);
        return false;
    }
    return true;
}

bool one_results_file(const std::string& a, const std::string& b) {
    struct stat sa, sb;
    bool there_a = stat(a.c_str(), &sa) == 0, there_b = stat(b.c_str(), &sb) == 0;
    // If just one of the two exists they cannot be the same file, so names are compared only when
    // both are missing.
    if (there_a || there_b) return there_a && there_b && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    std::string ta = target_of(a), tb = target_of(b);
    struct stat da, db;
    if (stat(directory_of(ta).c_str(), &da) != 0 || stat(directory_of(tb).c_str(), &db) != 0) return ta == tb;
    return da.st_dev == db.st_dev && da.st_ino == db.st_ino && name_of(ta) == name_of(tb);
}

bool write_results_file(const std::string& path, const std::string& text, std::string& error) {
    std::string target = target_of(path);
    std::string dir = directory_of(target);
    // The temporary file sits in the target's directory because rename cannot move a file across
    // file systems.
    std::string temporary = dir + "/." + name_of(target) + ".orv-gang-XXXXXX";
    int fd = mkstemp(temporary.data());
    if (fd < 0) {
        error = path + ": cannot write beside it: " + std::strerror(errno);
        return false;
    }
    // As a file made anew would be: the umask's permissions, not mkstemp's.
    mode_t mask = umask(0);
    // The umask can be read only by setting it, so this second call puts the old one back.
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    // A write that stopped short with no error of its own (none written) is an I/O error.
    errno = 0;
    int e = tty::write_all(fd, text.data(), text.size()) == text.size() ? 0 : errno != 0 ? errno : EIO;
    // The data is flushed before the rename, so that the name does not come to stand for text that
    // never reached the disk.
    if (e == 0 && fsync(fd) != 0) e = errno;
    if (close(fd) != 0 && e == 0) e = errno;
    if (e == 0 && rename(temporary.c_str(), target.c_str()) != 0) e = errno;
    if (e != 0) {
        unlink(temporary.c_str());
        error = path + ": the write failed: " + std::strerror(e);
        return false;
    }
    return true;
}

} // namespace gang
