#include "schedulestore.h"

#include "boundedfile.h"
#include "safefilewriter.h"
#include "sequencetablejson.h"
#include "usererror.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <fcntl.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <utility>

namespace {

constexpr std::size_t kMostBytes = 1024 * 1024;

QString qText(const std::string& value)
{
    return QString::fromStdString(value);
}

QJsonValue orNull(const std::optional<std::string>& value)
{
    return value ? QJsonValue(qText(*value)) : QJsonValue(QJsonValue::Null);
}

// Refuses a replacement that expected another version than the schedule there (none: no file).
void refuseUnlessExpected(const ExpectedVersion& expected, const std::optional<std::string>& there)
{
    if (expected.holdsFor(there ? std::optional(entityTagOf(*there)) : std::nullopt))
        return;
    if (there && expected.kind == ExpectedVersion::Kind::Absent)
        throw UserError("There is a schedule already: read it, and send If-Match with its ETag.", UserError::Kind::Changed);
    if (!there)
        throw UserError("The schedule is no longer there: it was deleted since it was read.", UserError::Kind::Changed);
    throw UserError("The schedule has changed since it was read: read it again.", UserError::Kind::Changed);
}

} // namespace

ScheduleStore::ScheduleStore(std::string path, std::optional<Location> place, ScheduleRunner& runner,
                             std::function<void(const std::string&)> log)
    : m_path(std::move(path)), m_place(place), m_runner(runner), m_log(std::move(log))
{
}

std::optional<std::string> readScheduleFile(const std::string& path)
{
    BoundedFile file = readBoundedFile(path, kMostBytes);
    switch (file.outcome) {
    case BoundedFile::Outcome::Read:
        return std::move(file.bytes);
    case BoundedFile::Outcome::Missing:
        return std::nullopt;
    case BoundedFile::Outcome::NotRegular:
        throw UserError(path + " is no schedule: it is not a regular file");
    case BoundedFile::Outcome::TooLarge:
        throw UserError(path + " is no schedule: it is larger than 1 MiB");
    case BoundedFile::Outcome::Unreadable:
        break;
    }
    throw UserError("cannot read the schedule " + path);
}

void ScheduleStore::load()
{
    const std::optional<std::string> bytes = readScheduleFile(m_path);
    Schedule schedule;
    try {
        schedule = parseSchedule(bytes.value_or(""), m_place);
    } catch (const UserError& error) {
        throw UserError(m_path + ", " + error.message());
    }
    m_loaded = std::move(schedule);
    m_text = bytes.value_or("");
    m_tag = bytes ? std::optional(entityTagOf(*bytes)) : std::nullopt;
}

void ScheduleStore::begin()
{
    if (m_loaded)
        m_runner.setSchedule(*std::exchange(m_loaded, std::nullopt));
}

void ScheduleStore::fileChanged()
{
    try {
        const std::optional<std::string> bytes = readScheduleFile(m_path);
        const std::optional<std::string> tag = bytes ? std::optional(entityTagOf(*bytes)) : std::nullopt;
        if (tag == m_tag)
            return; // a save of our own, or a touch
        Schedule schedule = parseSchedule(bytes.value_or(""), m_place);
        const std::size_t entries = schedule.entries.size();
        m_runner.replaceSchedule(std::move(schedule));
        m_text = bytes.value_or("");
        m_tag = tag;
        m_log("schedule read again from " + m_path + ": " + std::to_string(entries) + (entries == 1 ? " entry" : " entries"));
    } catch (const UserError& error) {
        m_log(m_path + ", " + error.message() + "; the schedule in force stays");
    }
}

std::string ScheduleStore::replace(std::string_view bytes, const ExpectedVersion& expected)
{
    // Only a version named (its ETag), or none while there is none: "If-Match: *" or another
    // version that is not this one would replace what was never read.
    if (expected.kind != ExpectedVersion::Kind::OneOf && expected.kind != ExpectedVersion::Kind::Absent)
        throw UserError("Replacing the schedule needs the version it was read as: send If-Match with its ETag, or If-None-Match: * "
                        "while there is none.",
                        UserError::Kind::VersionNeeded);
    // The version first: a stale one is refused as stale, whatever the text it brings.
    refuseUnlessExpected(expected, readScheduleFile(m_path));
    if (bytes.size() > kMostBytes)
        throw UserError("A schedule is at most 1 MiB.");
    Schedule schedule = parseSchedule(bytes, m_place);

    const std::filesystem::path path(m_path);
    std::error_code ignored;
    std::filesystem::create_directories(path.parent_path().empty() ? "." : path.parent_path(), ignored);
    const int folder = ::open((path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path()).c_str(),
                              O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        throw UserError("The schedule's folder cannot be opened: " + path.parent_path().string());
    const FileDescriptor folderHandle(folder);
    // Judged again at the moment of replacing, so that an edit made meanwhile is never lost.
    replaceFileContentsAt(folderHandle.get(), path.filename().string(), bytes,
                          [&expected](const std::optional<std::string>& displaced) { refuseUnlessExpected(expected, displaced); });
    const std::size_t entries = schedule.entries.size();
    m_runner.replaceSchedule(std::move(schedule));
    m_text = std::string(bytes);
    m_tag = entityTagOf(m_text);
    m_log("schedule replaced through the API: " + std::to_string(entries) + (entries == 1 ? " entry" : " entries"));
    return *m_tag;
}

QByteArray ScheduleStore::json(std::time_t now) const
{
    QJsonArray entries;
    for (const ScheduleEntry& entry : m_runner.schedule().entries) {
        const std::optional<std::time_t> next = entry.at.next(now);
        const std::optional<std::time_t> ends = next && entry.until ? entry.until->next(*next) : std::nullopt;
        entries.append(QJsonObject{
            {"line", entry.line},
            {"sequence", qText(entry.sequence)},
            {"repeat", orNull(entry.repeat)},
            {"at", qText(entry.atText)},
            {"until", orNull(entry.untilText)},
            // How the times were understood, as systemd normalises a calendar event.
            {"understood", QJsonObject{{"at", qText(entry.at.normalized())},
                                       {"until", entry.until ? QJsonValue(qText(entry.until->normalized())) : QJsonValue(QJsonValue::Null)}}},
            {"next", next ? QJsonValue(qText(localIsoTime(*next))) : QJsonValue(QJsonValue::Null)},
            {"ends", ends ? QJsonValue(qText(localIsoTime(*ends))) : QJsonValue(QJsonValue::Null)},
        });
    }
    return QJsonDocument(QJsonObject{{"entries", entries}, {"text", qText(m_text)}}).toJson(QJsonDocument::Compact);
}
