// Request texts as the front end builds them: units as numbers, names of 129 units, identifiers of
// 39, unit lists with their terminating 0.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace frontend {

inline std::string Units(std::u16string_view text, size_t count)
{
    std::string out;
    for (size_t i = 0; i < count; ++i)
        out += (i ? "," : "") + std::to_string(i < text.size() ? static_cast<unsigned>(text[i]) : 0u);
    return out;
}
inline std::string Name(std::u16string_view text, size_t count = 129) { return "{" + Units(text, count) + "}"; }
inline std::string Id(std::u16string_view text) { return "{" + Units(text, 39) + "}"; }
inline std::string List(std::u16string_view text) { return "[" + Units(text, text.size() + 1) + "]"; }

// The place a Create PV page showed: its disk's name and size, the entry's start and size.
inline std::string Place(std::u16string_view disk, unsigned long long diskSectors, unsigned long long start,
                         unsigned long long count)
{
    return "{" + Units(disk, 64) + "," + std::to_string(diskSectors) + "," + std::to_string(start) + "," +
           std::to_string(count) + "}";
}
// "_100": disk, partition, sizes, copies, label sector, flags, identifier, lvm version, whole disk,
// an empty list, the file system the page showed there, and the place (left out when empty).
inline std::string CreatePV(int disk, int part, bool wholeDisk, unsigned long long bytes = 0, int fileSystem = 0,
                            const std::string& place = std::string())
{
    return "{" + std::to_string(disk) + "," + std::to_string(part) + ",0,1048576," + std::to_string(bytes) +
           ",1,1,0,1," + Id(u"") + ",2,3,176," + (wholeDisk ? "1" : "0") + ",[]," + std::to_string(fileSystem) +
           (place.empty() ? "" : "," + place) + "}";
}
// "_101": the place, an empty list, and the id of the volume the page showed there.
inline std::string DestroyPV(int disk, int part, std::u16string_view pv)
{
    return "{" + std::to_string(disk) + "," + std::to_string(part) + ",[]," + Id(pv) + "}";
}
// "_102": name, limits, copies, clustered, extent bytes, tags, members.
inline std::string CreateVG(std::u16string_view name, std::u16string_view pv)
{
    return "{" + Name(name) + ",0,255,1,0,4194304,[0],[" + Id(pv) + ",],[],1,[]}";
}
inline std::string DeleteVG(std::u16string_view id) { return "{" + Id(id) + ",[]}"; }
inline std::string ChangePV(std::u16string_view vg, std::u16string_view pv)
{
    return "{" + Id(vg) + ",[" + Id(pv) + ",],[],1,[]}";
}
// "_106": a linear volume of the given size on the group, activated and its start cleared unless
// told otherwise.
inline std::string CreateLV(std::u16string_view vg, std::u16string_view lv, unsigned long long bytes,
                            bool active = true)
{
    return "{" + Name(vg, 124) + "," + Name(lv, 124) + "," + std::to_string(bytes) +
           (active ? ",1,1,0,0,1" : ",1,0,0,0,0") +
           ",0,0,256,{0,0},{0,0,0,0},{0,0,0,0,0},{0,0,0,0,0,0},{0,0,0,0,0,0},{0},{{0},0},[0],[],[],1,[]}";
}
inline std::string DeleteLV(std::u16string_view vg, std::u16string_view lv)
{
    return "{" + Name(vg) + "," + Name(lv) + ",[],1,[]}";
}
inline std::string ModifyPV(int disk, int part)
{
    return "{" + std::to_string(disk) + "," + std::to_string(part) + ",3,1,0," + List(u"a,b") + ",[0],0,[],1,[]}";
}
inline std::string ModifyLV(std::u16string_view vg, std::u16string_view lv)
{
    return "{5,100,2000,0,256,[],[],512,0,1,0,0,0,1,0,2,253,7,1,0,1,2147483648,65536,2,3," + Name(vg) + "," + Name(lv) +
           "," + List(u"new") + "," + List(u"old") + ",[],[],1,[]}";
}
inline std::string ModifyVG(std::u16string_view id)
{
    return "{3,0,1,0,0,false,true,0,1,2," + List(u"host") + "," + List(u"a") + ",[0]," + Id(id) + ",[],1,[]}";
}
// "_111": 1 backs up, 0 restores.
inline std::string BackupVG(int backup, std::u16string_view vg, std::u16string_view path)
{
    return "{" + std::to_string(backup) + "," + Name(vg) + "," + Units(path, 256) + "}";
}
inline std::string RenameVG(std::u16string_view from, std::u16string_view to)
{
    return "{" + Name(from) + "," + Name(to) + ",[],1,[]}";
}
inline std::string RenameLV(std::u16string_view vg, std::u16string_view from, std::u16string_view to)
{
    return "{" + Name(vg) + "," + Name(from) + "," + Name(to) + ",[],1,[]}";
}
inline std::string Format(std::u16string_view command, std::u16string_view volume)
{
    return "{" + List(command) + "," + List(volume) + ",[]}";
}
// A change request's body as a page sends it: the group's sequence number the page data showed
// comes last.
inline std::string Shown(std::string body, unsigned seq)
{
    body.insert(body.size() - 1, "," + std::to_string(seq));
    return body;
}
// A volume request's body as a page sends it: the id of the volume the page showed follows the number.
inline std::string ShownVolume(std::string body, std::u16string_view id)
{
    body.insert(body.size() - 1, "," + Id(id));
    return body;
}
// A restore's body as a page that shows the group sends it: after the number, the ids of every
// volume of the group the page showed, as a list.
inline std::string ShownVolumes(std::string body, const std::vector<std::u16string>& ids)
{
    std::string list;
    for (const std::u16string& id : ids)
        list += (list.empty() ? "" : ",") + Id(id);
    body.insert(body.size() - 1, ",[" + list + "]");
    return body;
}
// The same with the sizes, as a page sends it now: every volume as {id,bytes}, the size it showed.
inline std::string ShownSizedVolumes(std::string body,
                                     const std::vector<std::pair<std::u16string, unsigned long long>>& volumes)
{
    std::string list;
    for (const auto& volume : volumes)
        list += (list.empty() ? "{" : ",{") + Id(volume.first) + "," + std::to_string(volume.second) + "}";
    body.insert(body.size() - 1, ",[" + list + "]");
    return body;
}
// The id of the group the page showed, where the request names one ("_106" after the snapshot's
// source id, "_108" after the volume's, "_112" after the number).
inline std::string ShownGroup(std::string body, std::u16string_view id) { return ShownVolume(body, id); }
inline std::string TaskProgress(int task) { return "{0," + std::to_string(task) + ",0,0,0}"; }

}  // namespace frontend
