/*
 * Turns a downloaded update package into the installer to run or the file to put in place. A
 * package is either a ZIP archive, read from memory with libzip, from which the first entry with a
 * wanted name suffix is extracted, or a bare installer recognised by its leading magic bytes.
 * extract_windows_installer accepts an executable or an MSI. extract_linux_appimage accepts only
 * an AppImage and checks the magic of an extracted entry too. The returned InstallerPackage holds
 * its own copy of the bytes.
 */
#include <zip.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string_view>

#include <quorvanta/core/updates/package.hpp>

namespace quorvanta::core::updates {

namespace {

constexpr std::array<std::uint8_t, 2> k_mz = {'M', 'Z'};
// OLE2 compound file signature, which MSI packages carry.
constexpr std::array<std::uint8_t, 8> k_compound_file = {0xD0, 0xCF, 0x11, 0xE0,
                                                         0xA1, 0xB1, 0x1A, 0xE1};
constexpr std::array<std::uint8_t, 4> k_elf = {0x7F, 'E', 'L', 'F'};
// AppImage type 2: "AI" and the type byte in the ELF header's padding at offset 8.
constexpr std::array<std::uint8_t, 3> k_appimage_mark = {'A', 'I', 0x02};

template <std::size_t N>
bool starts_with_at(std::span<const std::uint8_t> bytes, std::size_t offset,
                    const std::array<std::uint8_t, N>& magic) {
    // The length test comes first, so input shorter than offset + N is refused without reading
    // past its end.
    return bytes.size() >= offset + N &&
           std::equal(magic.begin(), magic.end(), bytes.begin() + static_cast<long>(offset));
}

struct ZipDeleter {
    // zip_discard closes the archive without writing anything back; the archive is only read.
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
using ZipPtr = std::unique_ptr<zip_t, ZipDeleter>;

struct ZipFileDeleter {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};
using ZipFilePtr = std::unique_ptr<zip_file_t, ZipFileDeleter>;

UpdateError archive_error(std::string_view what) {
    return UpdateError{UpdateErrorKind::InvalidBinaryFormat,
                       "the update archive could not be read: " + std::string(what)};
}

ZipPtr open_archive(std::span<const std::uint8_t> bytes, std::string& error) {
    zip_error_t zip_error;
    zip_error_init(&zip_error);
    // The source only borrows the bytes (freep 0); they outlive the archive.
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &zip_error);
    if (source == nullptr) {
        // The message is copied into the std::string before zip_error_fini releases the error.
        error = zip_error_strerror(&zip_error);
        zip_error_fini(&zip_error);
        return nullptr;
    }
    zip_t* archive = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &zip_error);
    if (archive == nullptr) {
        error = zip_error_strerror(&zip_error);
        // After a failed open the source is still owned here and must be freed; after a successful
        // one the archive owns it.
        zip_source_free(source);
        zip_error_fini(&zip_error);
        return nullptr;
    }
    zip_error_fini(&zip_error);
    return ZipPtr(archive);
}

std::optional<std::vector<std::uint8_t>> read_entry(zip_t* archive, zip_uint64_t index) {
    zip_stat_t stat;
    zip_stat_init(&stat);
    // An entry whose size libzip cannot report is refused, because the size checks below depend on
    // it.
    if (zip_stat_index(archive, index, 0, &stat) != 0 || (stat.valid & ZIP_STAT_SIZE) == 0) {
        return std::nullopt;
    }
    ZipFilePtr file(zip_fopen_index(archive, index, 0));
    if (!file) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> out;
    std::array<std::uint8_t, 64 * 1024> chunk{};
    for (;;) {
        zip_int64_t n = zip_fread(file.get(), chunk.data(), chunk.size());
        if (n < 0) {
            return std::nullopt;
        }
        if (n == 0) {
            break;
        }
        out.insert(out.end(), chunk.begin(), chunk.begin() + n);
        // Reading stops as soon as more bytes arrive than the stated size, before the rest is
        // read.
        if (out.size() > stat.size) {
            return std::nullopt;
        }
    }
    // The CRC is checked by libzip at the end of the entry; a short entry is damage.
    if (out.size() != stat.size) {
        return std::nullopt;
    }
    return out;
}

struct Wanted {
    std::string_view suffix;
    InstallerKind kind;
};

base::Result<InstallerPackage, UpdateError> extract_from_archive(
    std::span<const std::uint8_t> bytes, std::span<const Wanted> wanted) {
    std::string error;
    ZipPtr archive = open_archive(bytes, error);
    if (!archive) {
        return base::Unexpected(archive_error(error));
    }
    zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    // Entries are scanned in index order, and for each entry the wanted suffixes in their order;
    // the first match is returned. "setup.msi" at index 0 wins over "app.exe" at index 1 even
    // though ".exe" is listed first. Matching is case-sensitive, so "SETUP.EXE" is passed over.
    for (zip_int64_t i = 0; i < count; ++i) {
        auto index = static_cast<zip_uint64_t>(i);
        const char* name = zip_get_name(archive.get(), index, ZIP_FL_ENC_GUESS);
        if (name == nullptr) {
            continue;
        }
        std::string_view entry_name(name);
        for (const Wanted& w : wanted) {
            if (!entry_name.ends_with(w.suffix)) {
                continue;
            }
            auto content = read_entry(archive.get(), index);
            // A matching entry that cannot be read fails the whole call rather than moving on to
            // another candidate.
            if (!content) {
                return base::Unexpected(archive_error(std::string(entry_name) + " is damaged"));
            }
            return InstallerPackage{w.kind, std::move(*content)};
        }
    }
    return base::Unexpected(binary_not_in_archive_error());
}

}  // namespace

std::string installer_extension(InstallerKind kind) {
    switch (kind) {
        case InstallerKind::Executable:
            return ".exe";
        case InstallerKind::Msi:
            return ".msi";
        case InstallerKind::AppImage:
            return ".AppImage";
    }
    // Reached only for a value outside the enumerators; the empty string then adds no extension.
    return {};
}

std::optional<InstallerKind> recognise_installer(std::span<const std::uint8_t> bytes) {
    if (starts_with_at(bytes, 0, k_mz)) {
        return InstallerKind::Executable;
    }
    if (starts_with_at(bytes, 0, k_compound_file)) {
        return InstallerKind::Msi;
    }
    // An ELF file without the mark at offset 8 is not recognised.
    if (starts_with_at(bytes, 0, k_elf) && starts_with_at(bytes, 8, k_appimage_mark)) {
        return InstallerKind::AppImage;
    }
    return std::nullopt;
}

bool looks_like_zip(std::span<const std::uint8_t> bytes) {
    static constexpr std::array<std::uint8_t, 4> k_local = {'P', 'K', 3, 4};
    static constexpr std::array<std::uint8_t, 4> k_empty = {'P', 'K', 5, 6};
    return starts_with_at(bytes, 0, k_local) || starts_with_at(bytes, 0, k_empty);
}

base::Result<InstallerPackage, UpdateError> extract_windows_installer(
    std::span<const std::uint8_t> package) {
    if (looks_like_zip(package)) {
        static constexpr std::array<Wanted, 2> k_wanted = {
            Wanted{".exe", InstallerKind::Executable}, Wanted{".msi", InstallerKind::Msi}};
        return extract_from_archive(package, k_wanted);
    }
    auto kind = recognise_installer(package);
    // On Windows a bare AppImage is refused, as is anything unrecognised.
    if (!kind || *kind == InstallerKind::AppImage) {
        return base::Unexpected(invalid_binary_format_error());
    }
    return InstallerPackage{*kind, std::vector<std::uint8_t>(package.begin(), package.end())};
}

base::Result<InstallerPackage, UpdateError> extract_linux_appimage(
    std::span<const std::uint8_t> package) {
    if (looks_like_zip(package)) {
        static constexpr std::array<Wanted, 1> k_wanted = {
            Wanted{".AppImage", InstallerKind::AppImage}};
        auto entry = extract_from_archive(package, k_wanted);
        // The entry replaces the running program file: it must be an AppImage too.
        if (entry && recognise_installer(entry->bytes) != InstallerKind::AppImage) {
            return base::Unexpected(invalid_binary_format_error());
        }
        return entry;
    }
    // An unrecognised file gives an empty optional, which compares unequal here and is refused.
    if (recognise_installer(package) != InstallerKind::AppImage) {
        return base::Unexpected(invalid_binary_format_error());
    }
    return InstallerPackage{InstallerKind::AppImage,
                            std::vector<std::uint8_t>(package.begin(), package.end())};
}

}  // namespace quorvanta::core::updates
