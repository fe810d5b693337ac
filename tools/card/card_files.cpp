/*
 * Copies files and folders between the host filesystem and the device's card storage, and lists,
 * measures, creates and removes card paths. normalize_card_path accepts only absolute paths under
 * /ext or /bkp, and the small path helpers then split and join them on '/'. put and get first walk
 * the whole tree and total its byte size. They then copy file by file through one shared 64 KiB
 * buffer, reporting progress after each chunk against that total. Host-side work such as
 * std::filesystem calls, allocations and progress callbacks runs inside host(...) or a
 * HostAllocScope, while storage_* calls run outside them; the guard structs release descriptors
 * and handles when a failure unwinds.
 */
#include "card_files.h"

#include "card_names.h"
#include "card_session.h"

#include <sim_kernel.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace corvid_card {

namespace fs = std::filesystem;

namespace {

// Size of the one reusable transfer buffer made in the constructor; put_file and get_file move at
// most this many bytes per call.
constexpr size_t kChunkBytes = 64 * 1024;
// Capacity of the buffer that storage_dir_read fills with each entry's name in list_into.
constexpr uint16_t kNameBytes = 256;

// Matches only the exact root strings, so a path must already be normalized (no trailing slash) to
// count as a root.
bool is_root(const std::string& path) {
    return path == "/ext" || path == "/bkp";
}

std::string describe(FS_Error error) {
    return storage_error_get_desc(error);
}

// A card path as a user reads it.
std::string shown(const std::string& card_path) {
    return host_text(card_path);
}

// Names the device reports but cannot open (see kUnshownName) stop a whole-folder
// command before it changes anything.
void refuse_unshown_names(const std::vector<CardEntry>& entries, const char* what) {
    // Any flagged entry anywhere in the list aborts the command. Callers run this over a full
    // recursive listing before copying or deleting, so nothing has changed yet.
    for(const CardEntry& entry : entries) {
        if(entry.unshown_name) {
            fail("cannot " + std::string(what) + " " + shown(card_parent(entry.path)) +
                 ": it holds a name outside code page 437, which the device lists as \"?\" and cannot open");
        }
    }
}

// A host file descriptor that closes itself when a failure unwinds.
struct HostFd {
    // -1 means nothing is open, and the destructor closes only a non-negative descriptor.
    int fd = -1;
    ~HostFd() {
        if(fd >= 0) ::close(fd);
    }
};

// A card handle that is freed (and so closed) whatever happens.
struct CardHandle {
    // Allocated in the constructor before any open is tried, so the destructor frees it even when
    // the open fails; list_into uses the same kind of handle for a directory.
    File* file;
    explicit CardHandle(Storage* storage) : file(storage_file_alloc(storage)) {}
    ~CardHandle() { storage_file_free(file); }
};

} // namespace

// Splits on '/', dropping empty segments so repeated or trailing slashes vanish, rejects any . or
// .. segment, and requires a leading slash and a first segment of exactly ext or bkp. Example:
// "/ext//apps/" gives {ext, apps} and returns "/ext/apps"; "ext/apps" and "/data/x" throw
// CardError.
std::string normalize_card_path(const std::string& path) {
    std::vector<std::string> segments;
    size_t start = 0;
    // Looping while start <= size also takes the segment after the last slash; once slash equals
    // size, start becomes size + 1 and the loop ends.
    while(start <= path.size()) {
        size_t slash = path.find('/', start);
        if(slash == std::string::npos) slash = path.size();
        std::string segment = path.substr(start, slash - start);
        if(!segment.empty()) {
            if(segment == "." || segment == "..") {
                throw CardError("card paths may not hold \".\" or \"..\": " + host_text(path));
            }
            segments.push_back(segment);
        }
        start = slash + 1;
    }
    // Checked after splitting, so "" and "/" are reported as lacking a root.
    if(path.empty() || path[0] != '/' || segments.empty() || (segments[0] != "ext" && segments[0] != "bkp")) {
        throw CardError("a card path starts with /ext or /bkp: \"" + host_text(path) + "\"");
    }
    std::string normalized;
    for(const std::string& segment : segments) normalized += "/" + segment;
    return normalized;
}

// A root is its own parent; otherwise everything before the last slash, so "/ext/a/b" gives
// "/ext/a" and "/ext/a" gives "/ext".
std::string card_parent(const std::string& path) {
    if(is_root(path)) return path;
    return path.substr(0, path.rfind('/'));
}

std::string card_base_name(const std::string& path) {
    return path.substr(path.rfind('/') + 1);
}

// Plain concatenation with no normalization, so a name holding '/' or ".." passes through
// unchanged.
std::string card_join(const std::string& path, const std::string& name) {
    return path + "/" + name;
}

CardFiles::CardFiles(Storage* storage) : storage_(storage) {
    if(storage == nullptr) throw std::logic_error("card files need the storage service");
    // The buffer is allocated inside a HostAllocScope and the destructor deletes it inside one
    // too; the two must stay paired.
    sim::HostAllocScope scope;
    buffer_ = new std::vector<uint8_t>(kChunkBytes);
}

CardFiles::~CardFiles() {
    sim::HostAllocScope scope;
    delete buffer_;
}

bool CardFiles::exists(const std::string& card_path) {
    // A root is checked by its partition status rather than by stat.
    if(is_root(card_path)) return storage_sd_status(storage_, card_path.c_str()) == FSE_OK;
    FileInfo info = {};
    return storage_common_stat(storage_, card_path.c_str(), &info) == FSE_OK;
}

bool CardFiles::is_directory(const std::string& card_path) {
    if(is_root(card_path)) return storage_sd_status(storage_, card_path.c_str()) == FSE_OK;
    FileInfo info = {};
    return storage_common_stat(storage_, card_path.c_str(), &info) == FSE_OK && file_info_is_dir(&info);
}

uint64_t CardFiles::file_size(const std::string& card_path) {
    FileInfo info = {};
    FS_Error error = storage_common_stat(storage_, card_path.c_str(), &info);
    // Unlike exists, a failed stat is an error here.
    if(error != FSE_OK) fail(shown(card_path) + ": " + describe(error));
    return info.size;
}

void CardFiles::require_mounted(const std::string& card_path) {
    // For a normalized path the first four characters are always "/ext" or "/bkp".
    const std::string root = card_path.substr(0, 4);
    if(storage_sd_status(storage_, root.c_str()) != FSE_OK) {
        fail(root + " is not mounted (is the card formatted as the device expects?)");
    }
}

void CardFiles::require_exists(const std::string& card_path) {
    require_mounted(card_path);
    if(!exists(card_path)) fail("no such file or folder on the card: " + shown(card_path));
}

void CardFiles::make_directories(const std::string& card_path) {
    require_mounted(card_path);
    // Searching from index 5 skips the root's own slash, so each prefix ending before a later
    // slash is visited, then the whole path. Example: "/ext/a/b" checks "/ext/a", then "/ext/a/b";
    // "/ext" alone checks nothing.
    for(size_t slash = card_path.find('/', 5);; slash = card_path.find('/', slash + 1)) {
        const std::string prefix = slash == std::string::npos ? card_path : card_path.substr(0, slash);
        if(prefix.size() > 4) {
            FileInfo info = {};
            FS_Error error = storage_common_stat(storage_, prefix.c_str(), &info);
            if(error == FSE_OK && !file_info_is_dir(&info)) fail(shown(prefix) + " is a file, not a folder");
            if(error != FSE_OK) {
                error = storage_common_mkdir(storage_, prefix.c_str());
                // FSE_EXIST is accepted, so a folder that exists by the time of the mkdir is not
                // an error.
                if(error != FSE_OK && error != FSE_EXIST)
                    fail("cannot create " + shown(prefix) + ": " + describe(error));
            }
        }
        if(slash == std::string::npos) break;
    }
}

void CardFiles::write_file(const std::string& card_path, const std::vector<uint8_t>& data) {
    make_directories(card_parent(card_path));
    CardHandle handle(storage_);
    if(!storage_file_open(handle.file, card_path.c_str(), FSAM_WRITE, FSOM_CREATE_ALWAYS)) {
        fail("cannot create " + shown(card_path) + ": " + describe(storage_file_get_error(handle.file)));
    }
    // An empty vector skips the write call, and the zero count then matches its size.
    size_t written = data.empty() ? 0 : storage_file_write(handle.file, data.data(), data.size());
    if(written != data.size())
        fail("cannot write " + shown(card_path) + ": " + describe(storage_file_get_error(handle.file)));
    // The close result is checked on this path, so a failure reported at close still fails the
    // write.
    if(!storage_file_close(handle.file))
        fail("cannot close " + shown(card_path) + ": " + describe(storage_file_get_error(handle.file)));
}

std::vector<uint8_t> CardFiles::read_file(const std::string& card_path) {
    require_mounted(card_path);
    CardHandle handle(storage_);
    if(!storage_file_open(handle.file, card_path.c_str(), FSAM_READ, FSOM_OPEN_EXISTING)) {
        fail("cannot open " + shown(card_path) + ": " + describe(storage_file_get_error(handle.file)));
    }
    const uint64_t size = storage_file_size(handle.file);
    std::vector<uint8_t>* data = nullptr;
    // The vector is created on the host side and filled by one read outside host(...). Its
    // contents are then moved into result and the heap vector deleted back inside host(...),
    // before a short read is reported, so the temporary is freed on failure too.
    host([&] { data = new std::vector<uint8_t>(size); });
    std::vector<uint8_t> result;
    size_t got = size == 0 ? 0 : storage_file_read(handle.file, data->data(), data->size());
    host([&] {
        result = std::move(*data);
        delete data;
    });
    if(got != size) fail("cannot read " + shown(card_path) + ": " + describe(storage_file_get_error(handle.file)));
    // The close result is not checked when reading.
    storage_file_close(handle.file);
    return result;
}

// Adds each chunk to the caller's running done counter, so several files report against one total.
// The card file is created or replaced, and its parent folders must already exist.
void CardFiles::put_file(
    const fs::path& host_file, const std::string& card_file, uint64_t& done, uint64_t total, const Progress& progress) {
    HostFd input;
    input.fd = ::open(host_file.c_str(), O_RDONLY | O_CLOEXEC);
    if(input.fd < 0) fail("cannot read " + host_file.string());
    CardHandle handle(storage_);
    if(!storage_file_open(handle.file, card_file.c_str(), FSAM_WRITE, FSOM_CREATE_ALWAYS)) {
        fail("cannot create " + shown(card_file) + ": " + describe(storage_file_get_error(handle.file)));
    }
    for(;;) {
        ssize_t got = ::read(input.fd, buffer_->data(), buffer_->size());
        if(got < 0) fail("cannot read " + host_file.string());
        if(got == 0) break;
        size_t written = storage_file_write(handle.file, buffer_->data(), static_cast<size_t>(got));
        if(written != static_cast<size_t>(got)) {
            fail("cannot write " + shown(card_file) + ": " + describe(storage_file_get_error(handle.file)));
        }
        done += static_cast<uint64_t>(got);
        if(progress) host([&] { progress(done, total); });
    }
    if(!storage_file_close(handle.file)) {
        fail("cannot close " + shown(card_file) + ": " + describe(storage_file_get_error(handle.file)));
    }
}

// If card_path is an existing folder (or mounted root), the copy goes inside it under the host
// item's own name; otherwise card_path itself is the destination. Example: putting ~/roms into the
// folder /ext/apps writes /ext/apps/roms and returns that path.
std::string CardFiles::put(const fs::path& host_path, const std::string& card_path, const Progress& progress) {
    std::string destination = card_path;
    bool is_folder = false;
    uint64_t total = 0;
    struct Item {
        fs::path host;
        std::string card_relative; // the device's name for the path below host_path
        bool folder;
    };
    std::vector<Item>* items = nullptr; // parents first
    // Deletes the item list inside a HostAllocScope on every exit, including a throw during the
    // scan or a copy.
    struct ItemsGuard {
        std::vector<Item>*& items;
        ~ItemsGuard() {
            sim::HostAllocScope scope;
            delete items;
        }
    } guard{items};
    std::string own_name; // the device's name for host_path itself
    host([&] {
        std::error_code error;
        if(!fs::exists(host_path, error)) throw CardError("no such host file or folder: " + host_path.string());
        is_folder = fs::is_directory(host_path, error);
        items = new std::vector<Item>();
        // Every name is converted before anything is written: a name the card cannot
        // hold stops the copy while the card is still untouched.
        if(is_folder) {
            // Iteration order is unspecified, so the items are sorted by host path afterwards; a
            // path sorts before every path inside it, so folders precede their contents.
            for(const auto& entry : fs::recursive_directory_iterator(host_path)) {
                items->push_back(Item{entry.path(), card_text(fs::relative(entry.path(), host_path).generic_string()),
                    entry.is_directory()});
            }
            std::sort(items->begin(), items->end(), [](const Item& a, const Item& b) { return a.host < b.host; });
        }
        for(const Item& item : *items) {
            // For a single host file, items stays empty, so this adds nothing and the next line
            // sets the total.
            if(!item.folder) total += fs::file_size(item.host);
        }
        if(!is_folder) total = fs::file_size(host_path);
        // lexically_normal keeps a trailing slash, leaving an empty filename, so the parent's
        // filename is used instead: "/data/roms/" gives "roms", and "." gives the current folder's
        // name.
        std::string name = fs::absolute(host_path).lexically_normal().filename().string();
        if(name.empty()) name = fs::absolute(host_path).lexically_normal().parent_path().filename().string();
        own_name = card_text(name);
    });
    if(is_directory(card_path)) destination = card_join(card_path, own_name);
    uint64_t done = 0;
    if(!is_folder) {
        make_directories(card_parent(destination));
        put_file(host_path, destination, done, total, progress);
        return destination;
    }
    make_directories(destination);
    for(const Item& item : *items) {
        // Normalizing each target also rejects a . or .. segment in the relative name.
        const std::string target = normalize_card_path(destination + "/" + item.card_relative);
        if(item.folder) {
            make_directories(target);
        } else {
            put_file(item.host, target, done, total, progress);
        }
    }
    // A final callback reports completion even when the tree held no bytes.
    if(progress) host([&] { progress(total, total); });
    return destination;
}

// The host file is created or truncated with mode 0644, and done and total are shared with the
// caller as in put_file.
void CardFiles::get_file(
    const std::string& card_file, const fs::path& host_file, uint64_t& done, uint64_t total, const Progress& progress) {
    CardHandle handle(storage_);
    if(!storage_file_open(handle.file, card_file.c_str(), FSAM_READ, FSOM_OPEN_EXISTING)) {
        fail("cannot open " + shown(card_file) + ": " + describe(storage_file_get_error(handle.file)));
    }
    HostFd output;
    output.fd = ::open(host_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if(output.fd < 0) fail("cannot write " + host_file.string());
    for(;;) {
        size_t got = storage_file_read(handle.file, buffer_->data(), buffer_->size());
        // Zero bytes with an error set is a failure; zero bytes with FSE_OK is end of file.
        if(got == 0 && storage_file_get_error(handle.file) != FSE_OK) {
            fail("cannot read " + shown(card_file) + ": " + describe(storage_file_get_error(handle.file)));
        }
        if(got == 0) break;
        if(::write(output.fd, buffer_->data(), got) != static_cast<ssize_t>(got))
            fail("cannot write " + host_file.string());
        done += got;
        if(progress) host([&] { progress(done, total); });
        // A short chunk is taken as end of file, sparing a further read that would return nothing.
        if(got < buffer_->size()) break;
    }
    storage_file_close(handle.file);
}

// If host_path is an existing folder, the copy goes inside it under the card item's base name. For
// a folder, the whole tree is listed and checked for unopenable names before any host folder is
// created.
fs::path CardFiles::get(const std::string& card_path, const fs::path& host_path, const Progress& progress) {
    require_exists(card_path);
    fs::path destination = host_path;
    host([&] {
        std::error_code error;
        if(fs::is_directory(host_path, error)) destination = host_path / host_text(card_base_name(card_path));
    });
    if(!is_directory(card_path)) {
        uint64_t done = 0;
        const uint64_t total = file_size(card_path);
        host([&] {
            // A bare file name has no parent path, so no host folder is created for it.
            if(destination.has_parent_path()) fs::create_directories(destination.parent_path());
        });
        get_file(card_path, destination, done, total, progress);
        return destination;
    }
    std::vector<CardEntry> entries = list(card_path, true);
    refuse_unshown_names(entries, "copy");
    uint64_t total = 0;
    for(const CardEntry& entry : entries) total += entry.directory ? 0 : entry.size;
    host([&] { fs::create_directories(destination); });
    uint64_t done = 0;
    for(const CardEntry& entry : entries) {
        fs::path target;
        // Dropping card_path and its slash gives the relative name: /ext/a/b/c under /ext/a
        // becomes b/c. The listing puts each folder before its contents, so targets' parents
        // already exist.
        host([&] { target = destination / host_text(entry.path.substr(card_path.size() + 1)); });
        if(entry.directory) {
            host([&] { fs::create_directories(target); });
        } else {
            get_file(entry.path, target, done, total, progress);
        }
    }
    if(progress) host([&] { progress(total, total); });
    return destination;
}

// Sorts one folder's entries by path and appends each one, descending into a subfolder right after
// its own entry when recursive, so the result is depth-first with each folder before its contents.
// A folder named kUnshownName is listed but not entered, since its path cannot be opened.
void CardFiles::list_into(const std::string& card_path, bool recursive, std::vector<CardEntry>& entries) {
    std::vector<CardEntry> here;
    {
        // The handle lives in its own block, so the directory is closed and freed before recursion
        // opens further handles.
        CardHandle handle(storage_);
        if(!storage_dir_open(handle.file, card_path.c_str())) {
            fail("cannot list " + shown(card_path) + ": " + describe(storage_file_get_error(handle.file)));
        }
        char name[kNameBytes];
        FileInfo info = {};
        while(storage_dir_read(handle.file, &info, name, kNameBytes)) {
            const std::string path = card_join(card_path, name);
            const bool unshown = std::strcmp(name, kUnshownName) == 0;
            host([&] { here.push_back(CardEntry{path, file_info_is_dir(&info), info.size, unshown}); });
        }
        storage_dir_close(handle.file);
    }
    host([&] {
        std::sort(here.begin(), here.end(), [](const CardEntry& a, const CardEntry& b) { return a.path < b.path; });
    });
    for(const CardEntry& entry : here) {
        host([&] { entries.push_back(entry); });
        if(recursive && entry.directory && !entry.unshown_name) list_into(entry.path, true, entries);
    }
    host([&] { here.clear(); });
}

std::vector<CardEntry> CardFiles::list(const std::string& card_path, bool recursive) {
    std::vector<CardEntry> entries;
    require_exists(card_path);
    if(!is_directory(card_path)) {
        const uint64_t size = file_size(card_path);
        // A plain file yields a one-entry list holding its own path and size.
        host([&] { entries.push_back(CardEntry{card_path, false, size}); });
        return entries;
    }
    list_into(card_path, recursive, entries);
    return entries;
}

void CardFiles::remove(const std::string& card_path) {
    // Deletes a file or a whole folder tree, children first; a missing path is simply skipped.
    if(is_root(card_path)) fail("a partition's root cannot be removed: " + shown(card_path));
    require_mounted(card_path);
    if(!exists(card_path)) return;
    if(is_directory(card_path)) {
        std::vector<CardEntry> tree = list(card_path, true);
        // The whole tree is checked once before anything is deleted; each recursive call on a
        // subfolder lists and checks its own subtree again.
        refuse_unshown_names(tree, "remove");
        host([&] { tree.clear(); });
        std::vector<CardEntry> entries = list(card_path, false);
        for(const CardEntry& entry : entries) remove(entry.path);
        host([&] { entries.clear(); });
    }
    FS_Error error = storage_common_remove(storage_, card_path.c_str());
    // FSE_NOT_EXIST is accepted, so a path that vanished after the exists check is not an error.
    if(error != FSE_OK && error != FSE_NOT_EXIST) fail("cannot remove " + shown(card_path) + ": " + describe(error));
}

} // namespace corvid_card
