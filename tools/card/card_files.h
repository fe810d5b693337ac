// Files on a card, through the device's storage API: host files and folders copied in
// and out, listings, removal. Every call runs inside a card session body (see
// card_session.h) and throws CardError with a message for a user. Host only.
//
// Card paths are the device's own: "/ext/..." (the main partition) and "/bkp/..."
// (the backup partition, writable only in a session that asks for it), in the device's
// code page 437 bytes (card_names.h converts host text); host file names are UTF-8.
// A host name the card cannot hold stops a copy before anything is written.
#pragma once

#include <storage/storage.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace corvid_card {

// The device's pointer to the pending package's manifest.
inline constexpr const char* kPointerPath = "/ext/.sys_update.txt";

// A card path checked and tidied: "/ext" or "/bkp", then non-empty segments without
// "." or ".."; repeated and trailing slashes dropped. Throws CardError otherwise.
std::string normalize_card_path(const std::string& path);

// The parent of a normalized card path ("/ext" for "/ext/a"); the root stays itself.
std::string card_parent(const std::string& path);
// The last segment ("a" for "/ext/b/a").
std::string card_base_name(const std::string& path);
// Joins a normalized card path and a name.
std::string card_join(const std::string& path, const std::string& name);

struct CardEntry {
    std::string path; // card path
    bool directory = false;
    uint64_t size = 0;
    // The device lists the name as "?" because its code page cannot show it; the
    // device cannot open the entry, so a copy or removal of its folder is refused.
    bool unshown_name = false;
};

// Called with bytes done and bytes in all, in host context.
using Progress = std::function<void(uint64_t done, uint64_t total)>;

class CardFiles {
public:
    // Inside a session body, with its storage.
    explicit CardFiles(Storage* storage);
    ~CardFiles();
    CardFiles(const CardFiles&) = delete;
    CardFiles& operator=(const CardFiles&) = delete;

    // Fails with a message for a user when the path's partition is not mounted.
    void require_mounted(const std::string& card_path);
    bool exists(const std::string& card_path);
    bool is_directory(const std::string& card_path);
    uint64_t file_size(const std::string& card_path);
    // Creates the folder and its missing parents.
    void make_directories(const std::string& card_path);

    // A whole file from or to host memory (the parents of a written file are created).
    void write_file(const std::string& card_path, const std::vector<uint8_t>& data);
    std::vector<uint8_t> read_file(const std::string& card_path);

    // Copies a host file or folder (recursively) to the card, like `cp -r`: into
    // `card_path` under its own name when that is a folder, else as `card_path`.
    // Returns the card path of the copy.
    std::string put(
        const std::filesystem::path& host_path, const std::string& card_path, const Progress& progress = {});
    // Copies a card file or folder to the host, with the same rule. Returns the host path.
    std::filesystem::path get(
        const std::string& card_path, const std::filesystem::path& host_path, const Progress& progress = {});

    // The entries of a folder (sorted by name), of its whole tree when `recursive`
    // (each folder before its contents); a file lists itself.
    std::vector<CardEntry> list(const std::string& card_path, bool recursive = false);

    // Removes a file, or a folder with everything in it. Missing is not an error.
    void remove(const std::string& card_path);

private:
    // Fails with a message for a user when the path is not on the card.
    void require_exists(const std::string& card_path);
    void put_file(const std::filesystem::path& host_file, const std::string& card_file, uint64_t& done, uint64_t total,
        const Progress& progress);
    void get_file(const std::string& card_file, const std::filesystem::path& host_file, uint64_t& done, uint64_t total,
        const Progress& progress);
    void list_into(const std::string& card_path, bool recursive, std::vector<CardEntry>& entries);

    Storage* storage_;
    std::vector<uint8_t>* buffer_; // host memory
};

} // namespace corvid_card
