#pragma once

#include "filedescriptor.h"
#include "safefilewriter.h"

#include <chrono>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct SequenceEntry {
    std::string name;
    std::uint64_t bytes = 0;
    std::int64_t modified = 0; // seconds since 1970, UTC
};

// The folder of sequence files the control API lists, plays, stores and deletes. Every file is
// reached through a handle on the folder, by a name that passed isValidName, and never through
// a symbolic link: nothing outside the folder can be read, written or listed through it.
class SequenceLibrary {
public:
    static constexpr std::size_t kDefaultMostFiles = 1000;

    // Opens the folder, creating it (and the folders on the way) when missing. Throws UserError.
    explicit SequenceLibrary(const std::string& folder, std::size_t mostFiles = kDefaultMostFiles);

    static constexpr std::size_t kLongestName = 64;
    static constexpr std::size_t kLargestFile = 1024 * 1024;

    // 1 to 64 letters, digits, blanks, ".", "_" and "-", ending in ".seq", not starting with ".".
    static bool isValidName(std::string_view name);
    // Throws UserError "Invalid sequence name." unless isValidName.
    static void checkName(std::string_view name);

    // The regular files with valid names, sorted by name. Read afresh when the folder changed
    // or the last reading is older than a second, so listing over and over costs little.
    std::vector<SequenceEntry> list() const;
    // The file's bytes. Throws UserError: "Invalid sequence name.", or NotFound.
    std::string read(const std::string& name) const;
    // Checks the bytes as File > Load would read them (the reader's message when it refuses),
    // then saves them safely. Returns whether the file is new. Throws UserError, of kind NoRoom
    // when the library already holds its most files or the disk is full. A check judges the file
    // replaced at the moment it is replaced (see replaceFileContentsAt).
    bool store(const std::string& name, std::string_view bytes, const DisplacedCheck& check = {});
    // Throws UserError: "Invalid sequence name.", or NotFound. A check judges the file at the
    // moment it goes.
    void remove(const std::string& name, const DisplacedCheck& check = {});


private:
    std::vector<SequenceEntry> readFolder() const;

    FileDescriptor m_handle;
    std::size_t m_mostFiles;
    struct Listing {
        std::vector<SequenceEntry> entries;
        timespec folderChanged{};
        std::chrono::steady_clock::time_point readAt;
    };
    mutable std::optional<Listing> m_listing;
};

// The message for a name that is valid but not in the library.
std::string notInLibraryMessage(const std::string& name);
