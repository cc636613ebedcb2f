#include "model/QuillmateModelDirectories.h"

#include <array>
#include <utility>

namespace quillmate {

namespace internal {

namespace {

constexpr std::array<std::string_view, 3> directory_kind_texts{
    "local_directory", "personal_synced_directories", "team_synced_directories"};
constexpr std::array<std::string_view, 2> directory_option_texts{"r", "rw"};
constexpr std::array<std::string_view, 7> synced_directory_error_texts{"",
                                                                       "path_not_found",
                                                                       "path_not_directory",
                                                                       "path_readonly",
                                                                       "path_conflicts_local",
                                                                       "path_conflicts_synced",
                                                                       "path_other_error"};

template <std::size_t N>
std::string_view text_of(const std::array<std::string_view, N>& texts, std::size_t value) {
    return value < N ? texts[value] : std::string_view{};
}

}  // namespace

}  // namespace internal

std::string_view to_string(QuillmateDirectoryKind kind) noexcept {
    return internal::text_of(internal::directory_kind_texts, static_cast<std::size_t>(kind));
}

std::string_view to_string(QuillmateDirectoryOption option) noexcept {
    return internal::text_of(internal::directory_option_texts, static_cast<std::size_t>(option));
}

std::string_view to_string(synced_directory_error error) noexcept {
    return internal::text_of(internal::synced_directory_error_texts,
                             static_cast<std::size_t>(error));
}

QuillmateDirectoryKind directory_kind_from_string(std::string_view text) noexcept {
    if (text == "team_synced_directories")
        return QuillmateDirectoryKind::team_synced_directories;
    if (text == "local_directory")
        return QuillmateDirectoryKind::local_directory;
    return QuillmateDirectoryKind::personal_synced_directories;
}

QuillmateDirectoryOption directory_option_from_string(std::string_view text) noexcept {
    return text == "r" || text == "R" ? QuillmateDirectoryOption::r : QuillmateDirectoryOption::rw;
}

synced_directory_error synced_directory_error_from_string(std::string_view text) noexcept {
    if (text.empty())
        return synced_directory_error::none;
    for (std::size_t i = 1; i < internal::synced_directory_error_texts.size(); ++i) {
        if (internal::synced_directory_error_texts[i] == text)
            return static_cast<synced_directory_error>(i);
    }
    return synced_directory_error::none;
}

bool directory_is_personal_synced(const QuillmateDirectory& directory) noexcept {
    return directory.kind == QuillmateDirectoryKind::personal_synced_directories;
}

bool directory_is_personal_synced_readonly(const QuillmateDirectory& directory) noexcept {
    return directory_is_personal_synced(directory) &&
           directory.synced_dir_mode == QuillmateDirectoryOption::r;
}

bool directory_is_personal_synced_readwrite(const QuillmateDirectory& directory) noexcept {
    return directory_is_personal_synced(directory) &&
           directory.synced_dir_mode == QuillmateDirectoryOption::rw;
}

bool directory_is_team_synced(const QuillmateDirectory& directory) noexcept {
    return directory.kind == QuillmateDirectoryKind::team_synced_directories;
}

bool directory_is_team_synced_readonly(const QuillmateDirectory& directory) noexcept {
    return directory_is_team_synced(directory) &&
           directory.synced_dir_mode == QuillmateDirectoryOption::r;
}

bool directory_is_team_synced_readwrite(const QuillmateDirectory& directory) noexcept {
    return directory_is_team_synced(directory) &&
           directory.synced_dir_mode == QuillmateDirectoryOption::rw;
}

QuillmateUUIDMap<QuillmateDirectory> update_directories(
    const QuillmateUUIDMap<QuillmateDirectory>& current, const QuillmateDirectoryUpdate& update) {
    QuillmateUUIDMap<QuillmateDirectory> result = current;
    for (std::string_view key : {std::string_view{"personal_synced_directories"},
                                 std::string_view{"team_synced_directories"}}) {
        auto entry = update.find(std::string{key});
        if (entry == update.end())
            continue;
        const QuillmateDirectoryKind kind = directory_kind_from_string(key);
        boost::unordered::erase_if(
            result, [kind](const auto& directory) { return directory.second.kind == kind; });
        for (const auto& [uuid, directory] : entry->second)
            result.try_emplace(uuid, directory);
    }
    return result;
}

std::size_t update_reference_sets(QuillmateDirectory& directory,
                                  const QuillmateUUIDMap<QuillmateSet>& sets) {
    const std::size_t before = directory.sets.size();
    for (const auto& [uuid, set] : sets)
        directory.sets.insert(uuid);
    return directory.sets.size() - before;
}

}  // namespace quillmate
