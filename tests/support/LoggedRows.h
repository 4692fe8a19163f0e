// A table test over operations that only log a line and answer: each row runs on its own log
// capture and must answer its code and leave its line in the log.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "../Inc/LogCapture.h"
#include "FileSystem.h"
#include "String16.h"

namespace OrbkTest {

struct LoggedRow {
    std::u16string Line;  // a part of the logged line, such as "section @ Place:12!"
    std::function<UINT32()> Call;
    UINT32 Answer;  // what the call answers; 0 for one that answers nothing
};

inline void ExpectLoggedRows(const std::vector<LoggedRow>& rows)
{
    for (const LoggedRow& row : rows) {
        SCOPED_TRACE(std::string(row.Line.begin(), row.Line.end()));
        LogCapture log;
        log.Open();
        EXPECT_EQ(row.Call(), row.Answer);
        EXPECT_NE(log.Text().find(row.Line), std::u16string::npos);
    }
}

// A row for an operation that answers nothing.
inline std::function<UINT32()> NoAnswer(std::function<void()> call)
{
    return [call] {
        call();
        return 0u;
    };
}

// The rows of a file-system service that creates and deletes no nodes: 50 after each line.
template <class Service>
std::vector<LoggedRow> NodeChangeRows(Service& service, const std::u16string& createLine,
                                      const std::u16string& deleteLine)
{
    return {{createLine,
             [&service] {
                 CString16 name(u"x");
                 return service.CreateFileNode(nullptr, name, 0, nullptr, nullptr);
             },
             50},
            {deleteLine, [&service] { return service.DeleteFileNode(nullptr); }, 50}};
}

// The row of a directory object that a reader makes after its line and frees again: answers 1
// when one was made.
template <class Service> LoggedRow DirectoryObjectRow(Service& service, const std::u16string& line)
{
    return {line,
            [&service] {
                void* object = service.GetDirectoryObject();
                service.ReleaseDirectoryObject(object);
                return object != nullptr ? 1u : 0u;
            },
            1};
}

// The row of a driver's attacher that refuses device (null for none) with answer after its line.
template <class Entry, class Device>
LoggedRow RefusedAttachRow(const std::u16string& line, const Entry& entry, Device* device, UINT32 answer)
{
    return {line,
            [&entry, device] {
                FileSystem::IFileSystemService* service = nullptr;
                UINT32 result = entry.Attacher(nullptr, device, nullptr, &service);
                delete service;
                return result;
            },
            answer};
}

}  // namespace OrbkTest
