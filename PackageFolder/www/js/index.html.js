// Index page: the machine's disks as layout bars, the wizards that change the storage, the
// operation queue, the path dialogs and the settings (the shared piece comes first).
// Names, tags, paths and mount points are only ever put into the page as text.
var g_Strings = {
    en: {
        'lang-name': 'English',
        'badid': 'Unknown string id ',
        'detecting': 'System detecting ... ',
        'product': 'Orbisk Remote',
        'logout': 'Log Out',
        'refresh': 'Refresh',
        'menu-file': 'File',
        'menu-action': 'Action',
        'menu-setting': 'Setting',
        'menu-help': 'Help',
        'pv-op': 'PV OPERATION',
        'vg-op': 'VG OPERATION',
        'lv-op': 'LV OPERATION',
        'pv-create': 'Create PV',
        'pv-destroy': 'Destroy PV',
        'pv-change': 'Change PV',
        'vg-create': 'Create VG',
        'vg-delete': 'Delete VG',
        'vg-append': 'Append PV',
        'vg-reduce': 'Remove PV',
        'vg-rename': 'Rename VG',
        'vg-change': 'Change VG',
        'vg-backup': 'Backup/Restore VG',
        'lv-create': 'Create LV',
        'lv-delete': 'Delete LV',
        'lv-rename': 'Rename LV',
        'lv-change': 'Change LV',
        'attached': 'Attached Devices ...',
        'chgpass': 'Change Password ...',
        'chgport': 'Change Port ...',
        'ipset': 'Access IP Settings ...',
        'autobackup': 'Automatically Backup',
        'language': 'Language',
        'support': 'Support',
        'home': 'Home Page',
        'about': 'About ...',
        'disk': 'Disk',
        'nodisk': 'No disk was found.',
        'kind-simple': 'Simple',
        'kind-stripe': 'Stripe',
        'kind-mirror': 'Mirror',
        'kind-raid': 'RAID',
        'kind-thin': 'Thin',
        'kind-cache': 'Cache',
        'kind-snapshot': 'Snapshot',
        'kind-partition': 'Partition',
        'kind-extended': 'Extended partition',
        'kind-free': 'Unallocated',
        'kind-bad': 'Bad',
        'kind-orphan': 'Orphan PV',
        'kind-pvfree': 'Free in group',
        'kind-noalloc': 'Free, not allocatable',
        'kind-unread': 'Member not read',
        'kind-whole': 'No partition table',
        'kind-meta': 'Metadata area',
        'meta-mark': 'M',
        'meta-title': 'This physical volume starts with its LVM label and metadata area.',
        'wholedisk': 'Whole disk',
        'notable': 'No partition table',
        'table-mbr': 'Partition table: MBR',
        'table-gpt': 'Partition table: GPT',
        'table-none': 'Partition table: none',
        'inuse': 'In use',
        'unallocated': 'Unallocated',
        'freepv': 'Free',
        'noallocpv': 'Not allocatable',
        'orphan': 'Orphan PV',
        'unlisted': 'Entry at sector %1 (the kernel lists no partition of its start and size)',
        'ok': 'OK',
        'cancel': 'Cancel',
        'close': 'Close',
        'next': 'Next',
        'add': 'Add',
        'change': 'Change',
        'remove': 'Remove',
        'name': 'Name',
        'size': 'Size',
        'size-mib': 'Size (MiB)',
        'tags': 'Tags (separated by ",")',
        'device': 'Device',
        'group': 'Volume group',
        'volume': 'Logical volume',
        'pvs': 'Physical volumes',
        'whole': 'whole disk',
        'extent': 'Extent size (MiB)',
        'maxpv': 'Max physical volumes (0: no limit)',
        'maxlv': 'Max logical volumes (0: no limit)',
        'copies': 'Metadata copies',
        'mdsize': 'Metadata area (KiB)',
        'labelsector': 'Label sector',
        'zeroheader': 'Clear the first sectors',
        'fstype': 'File system',
        'nofs': 'None',
        'lvtype': 'Type',
        'type-1': 'Simple (linear)',
        'type-2': 'Stripe (RAID0)',
        'type-3': 'Mirror (RAID1)',
        'type-4': 'RAID4',
        'type-5': 'RAID5',
        'type-6': 'RAID6',
        'type-7': 'RAID10',
        'devcount': 'Stripes / images',
        'stripesize': 'Stripe size (KiB)',
        'readonly': 'Read only',
        'active': 'Activate',
        'newname': 'New name',
        'newsize': 'New size (MiB, empty: unchanged)',
        'addtags': 'Add tags',
        'removetags': 'Remove tags',
        'allocatable': 'Allocatable',
        'resizeable': 'Resizeable',
        'backup': 'Backup',
        'restore': 'Restore',
        'backupfile': 'Backup file',
        'path': 'Path',
        'open': 'Open',
        'up': 'Up',
        'groupsinfile': 'Volume group in the file',
        'oldpass': 'Old password',
        'newpass': 'New password',
        'newpass2': 'Repeat the new password',
        'port': 'Port',
        'enablelist': 'Accepted addresses',
        'refuselist': 'Refused addresses',
        'address': 'Address',
        'devicepath': 'Device path',
        'founddisks': 'Disks found now',
        'minor': 'Minor number (empty: automatic)',
        'minorused': 'This minor number is in use.',
        'version': 'Version',
        'lvmversion': 'LVM version',
        'updates': 'Updates',
        'noupdate': 'No update is available.',
        'updateoff': 'The update check is off (no update server is set).',
        'operations': 'Operations',
        'operation': 'Operation %1',
        'done': 'Done',
        'failwith': 'Fail with the reason : %1',
        'allfinished': 'All operation(s) finished.',
        'somefail': 'All operation(s) finished, %1 operation(s) fail.',
        'progress': 'Progress %1%',
        'op-createpv': 'Create physical volume on %1',
        'op-destroypv': 'Destroy physical volume %1',
        'op-changepv': 'Change physical volume %1',
        'op-createvg': 'Create volume group %1',
        'op-deletevg': 'Delete volume group %1',
        'op-appendvg': 'Append physical volumes to %1',
        'op-reducevg': 'Remove physical volumes from %1',
        'op-renamevg': 'Rename volume group %1',
        'op-changevg': 'Change volume group %1',
        'op-backupvg': 'Back up volume group %1',
        'op-restorevg': 'Restore volume group %1',
        'op-createlv': 'Create logical volume %1',
        'op-deletelv': 'Delete logical volume %1',
        'op-renamelv': 'Rename logical volume %1',
        'op-changelv': 'Change logical volume %1',
        'op-format': 'Format %1',
        'op-progress': 'Format progress of %1',
        'lvmbad': 'The LVM tools are missing or do not work on this machine, so no LVM operation can run.',
        'scenario-': '',
        'scenario-Snap': 'Running as a snap package',
        'nothing': 'There is nothing this operation can work on.',
        'choose': 'Please choose one.',
        'vgnamerule': 'A volume group name is 1 to %1 letters, digits, "+", "_", "." or "-", does not begin with "-" and is not "." or "..". (lvm2 allows %2 characters for a group name, and %3 for a group name and a volume name together.)',
        'lvnamerule': 'A logical volume name in this group is 1 to %1 letters, digits, "+", "_", "." or "-", does not begin with "-" and is not "." or "..". (lvm2 allows %2 characters for the group name and the volume name together.)',
        'lvnoroom': 'The name of the volume group %1 is %2 characters long, and lvm2 allows %3 for a group name and a volume name together: this group can hold no further volume.',
        'countrule': 'Max counts: 0 for no limit, or a number from 1 to %1 that is not below what the group holds.',
        'reservedname': 'LVM keeps names beginning with "snapshot" or "pvmove", and names holding "_rimage", "_mlog" or another sub-volume suffix, for itself.',
        'vgtaken': 'There is a volume group of this name already.',
        'lvtaken': 'This volume group has a logical volume of this name already.',
        'samename': 'The new name is the current name.',
        'toolarge': 'The volume needs %1, but the group has only %2 free on its allocatable physical volumes.',
        'sizehint': 'Created as %1 (%2 extent(s) of %3); it takes %4 of the %5 free on allocatable physical volumes.',
        'resizehint': 'New size %1 (%2 extent(s) of %3); %4 free on the group\'s allocatable physical volumes.',
        'mincount': 'This type needs at least %1 devices.',
        'evencount': 'RAID10 needs an even number of devices.',
        'maxcount': 'The group has only %1 physical volume(s); a device count cannot exceed that.',
        'badstripe': 'The stripe size is a power of 2 from 4 KiB up to the extent size (%1).',
        'pvinuse': '%1 still holds extents of logical volumes; move or delete those volumes first.',
        'missinginuse': 'Physical volume %1 is missing and still used by volume(s) %2: nothing is run.',
        'lastpv': 'A volume group keeps at least one physical volume; delete the group instead.',
        'sure-destroypv': 'Destroy the physical volume(s) %1? Their LVM labels are erased.',
        'sure-createpv': 'Create a physical volume on %1? All data on the device(s) is lost.',
        'holds-fs': '%1 holds a file system (%2).',
        'holds-luks': '%1 holds a LUKS encrypted volume.',
        'holds-empty-dos': '%1 holds an empty DOS partition table.',
        'holds-empty-gpt': '%1 holds an empty GPT partition table.',
        'pv-md-member': 'a member of an md RAID array: lvm2 does not label it',
        'part-unlisted': 'The kernel lists no partition of exactly this entry\'s start and size (its view is older than the table): nothing is created on it. Have the kernel read the table again with the system\'s tools.',
        'part-overlap': 'Its entry shares sectors with another entry of the disk\'s tables (in its own table or another: a logical inside a primary, two logicals, a GPT entry and an entry of the MBR beside it) or with a table itself (an EBR, a GPT header or entry array): nothing is created on it. Mend the table with the system\'s tools.',
        'part-overflow': 'Its entry lies outside the usable area of the disk (past its end, outside its extended partition, or outside the GPT\'s usable sectors): nothing is created on it. Mend the table with the system\'s tools.',
        'part-overlap-short': 'Overlapping entries',
        'part-overflow-short': 'Outside the usable area',
        'lvm-refused-1': 'It carries an LVM label whose metadata cannot be read (an area header or the text does not check out): it is in no volume group here, and nothing is created on it. Mend or remove the label with the system\'s tools.',
        'lvm-refused-2': 'It carries an LVM label whose metadata holds a name or identifier that breaks LVM\'s rules: it is in no volume group here, and nothing is created on it. Mend or remove the label with the system\'s tools.',
        'lvm-refused-1-short': 'LVM label, metadata refused',
        'lvm-refused-2-short': 'LVM label, metadata refused',
        'lvm-refused-3': 'It carries the label of a physical volume that another device carries too (a copy of its disk): lvm2 uses only one of them and changes no volume group on them, and nothing is offered on either. Detach one of the copies, then reload the page.',
        'lvm-refused-3-short': 'LVM label, on two devices',
        'pv-duplicate': 'Another device carries the label of this physical volume too (a copy of its disk): lvm2 uses only one of them and changes no volume group on them, and nothing is offered on either. Detach one of the copies, then reload the page.',
        'pv-duplicate-short': 'On two devices',
        'pv-duplicate-why': 'Another device carries its label too: no tool is run on it or its volume group. Detach one of the copies, then reload the page.',
        'pv-past': 'This physical volume reaches past the end of its partition: it is not offered to a group and no volume is placed on it.',
        'pv-past-short': 'Larger than its partition',
        'pv-older-copy': 'Physical volume %1 holds an older copy of the metadata of volume group %2 (sequence number %3; the group is read from the copy with sequence number %4): the older copy is not used.',
        'vg-missing-pv': 'Volume group %1 is missing physical volume(s) %2: no disk shown here carries them (a device is gone or not attached, or another volume group took it over).',
        'vg-missing-lv': 'Volume group %1 holds volume(s) that lie on missing physical volumes alone, so no bar shows them: %2.',
        'lv-on-missing': '%1 (%2, on a missing member)',
        'lv-partial': 'Partial',
        'lv-partial-detail': 'Partial: part of it lies on a missing member, which no bar shows.',
        'pv-not-read': 'Not read',
        'pv-not-read-detail': 'The server did not read volume group %1 whole: the extents of this physical volume, its free space and whether it is allocatable are not shown here. The system\'s tools show them.',
        'pv-copy-differs': 'Physical volume %1 holds a copy of the metadata of volume group %2 with sequence number %3 that differs from another member\'s copy of that number: the group is inconsistent and no tool is run on it. Mend its metadata with the system\'s tools.',
        'vg-stopped-key': 'Volume group %1 holds a key the server does not read (%2): lvm2 reads the group, but its volumes are not shown here and nothing is run on it. Change it with the system\'s tools.',
        'vg-stopped-key-why': 'It holds a key the server does not read (%1): nothing is run on it.',
        'pv-stopped-key-why': 'Its volume group holds a key the server does not read: nothing is run on it.',
        'vg-long-name': 'Volume group %1 is shown by its id: its name is longer than 123 characters. Nothing is run on it here; change it with the system\'s tools.',
        'vg-long-name-why': 'Its name is longer than 123 characters: nothing is run on it.',
        'pv-long-name-why': 'Its volume group\'s name is longer than 123 characters: nothing is run on it.',
        'vg-foreign': 'Volume group %1 belongs to host %2: lvm2 changes it only there. Nothing is run on it here.',
        'vg-foreign-why': 'It belongs to host %2: lvm2 changes it only there.',
        'pv-foreign-why': 'Its volume group belongs to another host: lvm2 changes it only there.',
        'vg-exported': 'Volume group %1 is exported: lvm2 changes it only once it is imported. Nothing is run on it here.',
        'vg-exported-why': 'It is exported: lvm2 changes it only once it is imported.',
        'pv-exported-why': 'Its volume group is exported: lvm2 changes it only once it is imported.',
        'vg-stopped-word': 'Volume group %1 holds a word the server does not read (%2: %3): lvm2 reads the group, but its volumes are not shown here and nothing is run on it. Change it with the system\'s tools.',
        'vg-stopped-word-why': 'It holds a word the server does not read (%1: %2): nothing is run on it.',
        'pv-stopped-word-why': 'Its volume group holds a word the server does not read: nothing is run on it.',
        'not-offered': 'Not offered',
        'pv-past-why': 'It reaches past the end of its partition: no tool is run on it. Mend the partition table with the system\'s tools.',
        'pv-part-overlap': 'Its partition\'s entry shares sectors with another entry of the disk\'s tables: no tool is run on it. Mend the table with the system\'s tools.',
        'pv-part-overflow': 'Its partition\'s entry reaches past the end of the disk or of its extended partition: no tool is run on it. Mend the table with the system\'s tools.',
        'pv-part-unlisted': 'The kernel lists no partition of exactly its entry\'s start and size: no tool is run on it. Have the kernel read the table again with the system\'s tools.',
        'sure-shrink': 'Shrink the logical volume %1 from %2 to %3? Data past the new end is lost.',
        'vgholdsvolumes': 'The volume group %1 still holds the logical volume(s) %2. Delete them first (Delete LV); a volume group is deleted only when it holds none.',
        'sure-deletevg-empty': 'Delete the volume group %1? It holds no logical volume.',
        'sure-reducevg': 'Remove %1 from the volume group %2?',
        'sure-deletelv': 'Delete the logical volume(s) %1? Everything stored on them is lost.',
        'sure-deletelv-with': 'Delete the logical volume(s) %1? %2 cannot stay without a volume chosen (snapshots of it and their records, thin volumes of its pool, its cache) and go too. Everything stored on them is lost.',
        'nofolder': 'The folder %1 does not exist.',
        'notfolder': '%1 is not a folder.',
        'filecount': '%1 item(s) in this folder',
        'badsize': 'Please enter a valid size.',
        'badnumber': 'Please enter a valid number.',
        'nochange': 'Nothing was changed.',
        'orphannochange': 'A physical volume in no volume group has no allocation or tags to change; add it to a group first.',
        'badport': 'Please enter a port from 1 to 65535.',
        'portchanged': 'The port was changed; the page moves to the new port.',
        'sameport': 'The server listens on port %1 already.',
        'passchanged': 'The password was changed; please log in again.',
        'oldpassbad': 'The old password is not right.',
        'newpassnotmatch': 'The new passwords do not match.',
        'nonewpass': 'Please enter the new password.',
        'nooldpass': 'Please enter the old password.',
        'equpass': 'The new password is the same as the old one.',
        'badip': 'Please enter an address of four parts separated by ".", each a number from 0 to 255 or a pattern of digits with "?" (any digit) or "*", that is in neither list yet.',
        'ipmodify': 'The address list was changed.',
        'ipselflocked': 'Not changed: the lists would then refuse %1, the address this page is using, and lock you out.',
        'badpath': 'Please enter the absolute path of a device, such as /dev/sdb.',
        'devicelisted': '%1 is in the list already.',
        'devicesame': '%1 is in the list already, or leads to a device that is.',
        'devicemissing': '%1 does not exist on this machine.',
        'devicenotblock': '%1 is not a block device.',
        'devicepartition': '%1 is a partition of %2: attach the whole disk, whose partitions are shown with it.',
        'deviceshown': '%1 leads to %2, which is shown already.',
        'deviceadded': '%1 was added.',
        'devicechanged': 'The entry was changed to %1.',
        'deviceremoved': '%1 was removed.',
        'nomoredisks': 'No further disks found',
        'fileoverflow': 'The file exists already. Overwrite it?',
        'restorealarm': 'Restore the volume group %1 from the file %2? Its current metadata is replaced; logical volumes it holds now that the file does not hold are removed (it has none).',
        'restorelost': 'Restore the volume group %1 from the file %2? Its current metadata is replaced; logical volumes it holds now that the file does not hold are removed: %3.',
        'restoreshrink': ' It shrinks %1. Data past the new end is lost.',
        'restoreback': ' It brings back %1.',
        'fromto': '%1 from %2 to %3',
        'confirm': 'Confirm',
        'sure': 'Are you sure?',
        'sessionended': 'The session has ended (logged out or timed out elsewhere); please log in again.',
        'login': 'Log In',
        'nofile': 'Please choose a file.',
        'unknown': 'Unknown error'
    }
};

// Every method of this page answers 86 only when the request names no session any more.
g_ErrorStrings.e86 = GetMessage('sessionended');

// ---- small helpers ----

function Format(text) {
    var args = arguments;
    return text.replace(/%(\d)/g, function (all, n) { return String(args[Number(n)]); });
}

function EscapeHtml(text) {
    return String(text).replace(/[&<>"']/g, function (c) {
        return { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', '\'': '&#39;' }[c];
    });
}

// An element with attributes and children; strings become text nodes, never markup.
function El(tag, attrs, children) {
    var node = document.createElement(tag);
    if (attrs) {
        for (var key in attrs) {
            if (!Object.prototype.hasOwnProperty.call(attrs, key)) continue;
            var value = attrs[key];
            if (key === 'text') node.textContent = value;
            else if (key.slice(0, 2) === 'on') node.addEventListener(key.slice(2), value);
            else if (value === true) node.setAttribute(key, '');
            else if (value !== false && value !== null && value !== undefined) node.setAttribute(key, value);
        }
    }
    (children || []).forEach(function (child) {
        if (child === null || child === undefined) return;
        node.appendChild(typeof child === 'string' ? document.createTextNode(child) : child);
    });
    return node;
}

function SizeText(bytes) {
    var units = ['B', 'KiB', 'MiB', 'GiB', 'TiB', 'PiB'];
    var i = 0;
    while (bytes >= 1024 && i < units.length - 1) { bytes /= 1024; ++i; }
    return (i ? bytes.toFixed(bytes < 10 ? 2 : 1) : String(bytes)) + ' ' + units[i];
}

function Roman(n) {
    var table = [[1000, 'M'], [900, 'CM'], [500, 'D'], [400, 'CD'], [100, 'C'], [90, 'XC'], [50, 'L'],
                 [40, 'XL'], [10, 'X'], [9, 'IX'], [5, 'V'], [4, 'IV'], [1, 'I']];
    var out = '';
    table.forEach(function (pair) { while (n >= pair[0]) { out += pair[1]; n -= pair[0]; } });
    return out;
}

// Text of UTF-16 codes from position `from`, at most `count`, up to the first zero.
function Codes(list, from, count) {
    if (!Array.isArray(list)) return '';
    from = from || 0;
    var end = count === undefined ? list.length : Math.min(list.length, from + count);
    var text = '';
    for (var i = from; i < end && list[i] !== 0; ++i) text += String.fromCharCode(list[i]);
    return text;
}

// A nested record of units ({units} of a name or identifier).
function Chars(record) { return Array.isArray(record) ? Codes(record) : ''; }

function Units(text, count) { return StringToUnicode16(text, count); }
function NameRecord(text, count) { return '{' + Units(text, count || 129) + '}'; }
function IdRecord(text) { return '{' + Units(text, 39) + '}'; }
// A list of units with its terminating zero; tags are kept as "a,b" text.
function UnitList(text) { return '[' + Units(text) + ']'; }

// lvm2's limits on names (a test runs the tools at them): a group's name, as vgrename takes it (its
// /dev path), and a group's name and a volume's name together.
var LVM_NAME_LIMITS = { group: 121, groupAndVolume: 124 };
// The most physical or logical volumes a group can be limited to: a change of a group carries the
// count in one byte, and a new group keeps to the same rule.
var LVM_MAX_COUNT = 255;

function IsLvmName(name, longest) {
    return /^[A-Za-z0-9+_.-]+$/.test(name) && name.charAt(0) !== '-' && name !== '.' && name !== '..' &&
        name.length <= longest;
}

// The rule for a new name: of a volume in `group`, or of a group (`group` when it is renamed: the
// names of its volumes, hidden ones too, must still fit beside the new name).
function NameRule(group, volume) {
    var limits = LVM_NAME_LIMITS;
    if (volume) {
        var room = limits.groupAndVolume - group.name.length;
        return { volume: true, longest: room,
                 text: room < 1 ? Format(GetMessage('lvnoroom'), group.name, group.name.length, limits.groupAndVolume)
                                : Format(GetMessage('lvnamerule'), room, limits.groupAndVolume) };
    }
    var longestVolume = 0;
    if (group) group.lvs.forEach(function (lv) { longestVolume = Math.max(longestVolume, lv.name.length); });
    var longest = Math.min(limits.group, limits.groupAndVolume - longestVolume);
    return { volume: false, longest: longest, text: Format(GetMessage('vgnamerule'), longest, limits.group, limits.groupAndVolume) };
}

// A maximum count as typed ('' when empty): 0 (no limit), or 1 to LVM_MAX_COUNT and at least `held`.
function CountProblem(text, held) {
    if (text === '') return '';
    var n = Number2(text);
    return n === 0 || (n % 1 === 0 && n <= LVM_MAX_COUNT && n >= Math.max(held, 1)) ? '' : Format(GetMessage('countrule'), LVM_MAX_COUNT);
}

function CountHint() { return El('p', { 'class': 'hint count-hint', text: Format(GetMessage('countrule'), LVM_MAX_COUNT) }); }

// Names lvm keeps for itself: its own volumes' prefixes and the suffixes of hidden sub-volumes.
function IsReservedVolumeName(name) {
    return /^(snapshot|pvmove)/.test(name) ||
        /_(cdata|cmeta|corig|imeta|iorig|mimage|mlog|pmspare|rimage|rmeta|tdata|tmeta|vdata|vorigin|wcorig)/.test(name);
}

// Why a name cannot be given ('' when it can): the same as the current one, not a name under the
// rule (NameRule), reserved (logical volumes), or taken.
function NameProblem(name, taken, current, rule) {
    if (current !== undefined && name === current) return GetMessage('samename');
    if (!IsLvmName(name, rule.longest)) return rule.text;
    if (rule.volume && IsReservedVolumeName(name)) return GetMessage('reservedname');
    if (taken.indexOf(name) >= 0) return GetMessage(rule.volume ? 'lvtaken' : 'vgtaken');
    return '';
}

function GroupNames() { return g_Model.groups.map(function (g) { return g.name; }); }
function VolumeNames(group) { return group.lvs.map(function (lv) { return lv.name; }); }

// Device counts of the volume types (1 linear, 2 stripe, 3 mirror, 4 RAID4, 5 RAID5, 6 RAID6, 7 RAID10):
// the least, and how many of them hold data.
var VOLUME_TYPES = {
    1: { least: 1, data: function () { return 1; } },
    2: { least: 2, data: function (n) { return n; } },
    3: { least: 2, data: function () { return 1; } },
    4: { least: 3, data: function (n) { return n - 1; } },
    5: { least: 3, data: function (n) { return n - 1; } },
    6: { least: 4, data: function (n) { return n - 2; } },
    7: { least: 4, data: function (n) { return n / 2; } }
};

// The size a new volume really gets (whole extents, a whole number of them on each data device)
// and the space it takes in the group: every device's share, and one metadata extent a device for
// the mirror and RAID types.
function VolumeSpace(group, bytes, type, count) {
    var extent = group.extentBytes || 4194304;
    var devices = type === 1 ? 1 : count;
    var data = VOLUME_TYPES[type].data(devices);
    var extents = Math.ceil(Math.ceil(bytes / extent) / data) * data;
    var taken = type === 1 || type === 2 ? extents : extents / data * devices + devices;
    if (type === 3) taken = extents * devices + devices;
    return { bytes: extents * extent, extents: extents, takes: taken * extent, extent: extent };
}

// Extents of the physical volume that logical volumes hold.
function UsedExtents(pv) {
    if (!pv.group) return 0;
    var perExtent = (pv.group.extentBytes || 4194304) / 512;
    return Math.max(0, pv.extents - Math.floor(pv.free / perExtent));
}

// The group's free space that new extents can go to: that of its allocatable physical volumes.
function AllocatableBytes(group) {
    var extent = group.extentBytes || 4194304;
    var bytes = 0;
    group.pvs.forEach(function (pv) { if (pv.allocatable) bytes += Math.floor(pv.free / (extent / 512)) * extent; });
    return bytes;
}

function TagsText(text) {
    return text.split(',').map(function (t) { return t.trim(); }).filter(function (t) { return t !== ''; }).join(',');
}

// ---- the page data ----

// Record positions in the bracketed page data (members by position, arrays of units inline).
var DISK = { Sectors: 0, Attributes: 2, BytesPerSector: 9, Index: 13, First: 16, Last: 17, Name: 18, Desc: 82 };
var PART = { Start: 0, Last: 1, Index: 2, Disk: 3, BytesPerSector: 4, IsMBR: 5, Mounted: 7, Overlapped: 9, Overflow: 10, Attributes: 11,
             Name: 12, Volume: 268, Type: 524 };
// The back end's mark of a physical volume whose label reaches past its partition record.
var PV_PAST_PARTITION = 0x100;
// Its mark of a member whose own metadata copy is older than the group's (that copy's sequence
// number in the top 16 bits).
var PV_OLDER_COPY = 0x200;
// And of a member whose copy of the group's sequence number differs from another member's (that
// number in the top 16 bits).
var PV_COPY_DIFFERS = 0x400;
// And of a volume whose label another device carries too (that device's place is marked refused).
var PV_DUPLICATE = 0x800;
// And of a member whose group was not read whole (for whatever reason): its extents are not known.
var PV_NOT_READ = 0x1000;
// The disk's attribute bits of its table, and the MBR type bytes of an extended partition.
var DISK_TABLE = { mbr: 0x0001, gpt: 0x0002 };
var EXTENDED_TYPES = [0x05, 0x0F, 0x85];
var PV = { Disk: 0, Part: 1, Start: 2, Last: 3, Sectors: 4, Free: 5, BytesPerSector: 6, Health: 7, Status: 8, StartPE: 10,
           Extents: 11, Name: 18, ID: 19, Group: 20, GroupID: 21 };
var VG = { Name: 1, ID: 2, SectorsPerExtent: 3, SequenceNo: 4, Health: 6, PVCount: 11, LVCount: 13, TotalBytes: 15, FreeBytes: 16, SystemID: 22,
           StoppedKey: 151, StoppedWord: 152 };
// The back end's mark of a group whose reading stopped at a key it does not read (VG.StoppedKey names it),
// or at a word of a key (VG.StoppedWord names the word).
var VG_STOPPED_KEY = 0x02;
// Its marks of a group it leaves alone, each with its message ('vg-<mark>', 'vg-<mark>-why', 'pv-<mark>-why'):
// a name longer than the records hold (the group is named by its id), another host's group (VG.SystemID
// names the host), an exported group.
var VG_MARKS = [{ bit: 0x04, mark: 'long-name' }, { bit: 0x08, mark: 'foreign' }, { bit: 0x10, mark: 'exported' }];
function GroupMark(health) {
    var found = VG_MARKS.filter(function (m) { return (health & m.bit) !== 0; });
    return found.length ? found[0].mark : '';
}
var LV = { Status: 1, Flags: 2, Segments: 3, Bytes: 6, Minor: 10, Name: 268, ID: 269, Group: 270, Device: 273 };
var SEG = { Name: 1, Start: 33, Count: 34, Type: 35, Instances: 36, Snapshot: 41, Cache: 43, Thin: 45, ThinPool: 46 };
var SNAPSHOT = { Origin: 1, Cow: 2 };
var THIN = { Pool: 2 };
var CACHE = { Origin: 0, Cache: 1 };
var THINPOOL = { Data: 4 };
var INST = { Start: 0, Last: 1, Count: 2, Name: 5 };

var g_Model = null;
var g_App = null;

function SegmentKind(type) {
    if (type === 1) return 'simple';
    if (type === 2) return 'mirror';
    if (type === 4) return 'snapshot';
    if (type === 15 || type === 16) return 'cache';
    if (type === 17 || type === 18) return 'thin';
    if (type >= 3 && type <= 14) return 'raid';
    return 'bad';
}

// The visible volume a hidden sub-volume belongs to ("lv_rimage_0" belongs to "lv").
function TopVolumeName(name) {
    var match = /^(.*?)_(rimage|rmeta|mimage|mlog|tdata|tmeta|cdata|cmeta|corig|pmspare)(_\d+)?$/.exec(name);
    return match ? match[1] : name;
}

function BuildModel(storage, disks) {
    var model = {
        version: [0, 0, 0], lvmVersion: '', groups: [], orphans: [], disks: [], edition: '', port: 0, backup: 0,
        enableIPs: [], refuseIPs: [], fsTypes: [], attached: [], mounts: {}
    };
    if (!Array.isArray(storage)) storage = [];
    if (!Array.isArray(disks)) disks = [];
    model.version = [storage[0] || 0, storage[1] || 0, storage[2] || 0];
    var lvmVer = storage[3];
    model.lvmVersion = Array.isArray(lvmVer) ? Codes(lvmVer[4]) : '';
    var lvmParts = model.lvmVersion.split('.').map(function (n) { return parseInt(n, 10) || 0; });
    model.lvmNumbers = [lvmParts[0] || 0, lvmParts[1] || 0, lvmParts[2] || 0];
    model.edition = Codes(storage[6]);
    model.port = storage[7] || 0;
    model.backup = storage[8] || 0;
    var list = function (units) {
        return Codes(units).split(',').filter(function (s) { return s !== ''; });
    };
    model.enableIPs = list(storage[9]);
    model.refuseIPs = list(storage[10]);
    model.fsTypes = Codes(storage[11]).split('\n').filter(function (s) { return s !== ''; });
    model.attached = list(storage[12]);
    Codes(storage[13]).split('\n').forEach(function (line) {
        var bar = line.indexOf('|');
        if (bar > 0) model.mounts[line.slice(bar + 1)] = line.slice(0, bar);
    });

    (storage[5] || []).forEach(function (pv) { model.orphans.push(MakePV(pv, null)); });
    (storage[4] || []).forEach(function (total) {
        if (!Array.isArray(total) || !Array.isArray(total[1])) return;
        var info = total[1];
        var group = {
            name: Chars(info[VG.Name]), id: Chars(info[VG.ID]), extentBytes: (info[VG.SectorsPerExtent] || 0) * 512,
            // Every request on the group names the sequence number the page showed: the back end acts
            // only while the group is that one, or changed since by this product's own requests alone.
            seqno: info[VG.SequenceNo] || 0,
            totalBytes: info[VG.TotalBytes] || 0, freeBytes: info[VG.FreeBytes] || 0, tags: Codes(total[2]),
            error: total[0], pvs: [], lvs: [], systemId: Codes(info, VG.SystemID, 129),
            stoppedKey: ((info[VG.Health] || 0) & VG_STOPPED_KEY) !== 0 ? Chars(info[VG.StoppedKey]) || '?' : '',
            stoppedWord: ((info[VG.Health] || 0) & VG_STOPPED_KEY) !== 0 ? Chars(info[VG.StoppedWord]) : '',
            mark: GroupMark(info[VG.Health] || 0)
        };
        if (group.name === '') return;
        (total[4] || []).forEach(function (pvTotal) {
            var pv = MakePV(pvTotal[0], group);
            pv.tags = Codes(pvTotal[1]);
            group.pvs.push(pv);
        });
        (total[3] || []).forEach(function (lvTotal) {
            var base = lvTotal[0][0];
            var lv = {
                name: Chars(base[LV.Name]), id: Chars(base[LV.ID]), bytes: base[LV.Bytes] || 0, group: group,
                minor: base[LV.Minor], tags: Codes(lvTotal[1]), segments: [], device: Codes(base, LV.Device, 256)
            };
            lv.top = TopVolumeName(lv.name);
            lv.path = '/dev/' + group.name + '/' + lv.name;
            (lvTotal[0][1] || []).forEach(function (segment) {
                var seg = segment[0];
                lv.segments.push({
                    type: seg[SEG.Type], kind: SegmentKind(seg[SEG.Type]), start: seg[SEG.Start], count: seg[SEG.Count],
                    // A snapshot's origin and copy-on-write volume, a thin volume's pool: volumes it needs.
                    origin: seg[SEG.Type] === 4 && Array.isArray(seg[SEG.Snapshot]) ? Chars(seg[SEG.Snapshot][SNAPSHOT.Origin]) : '',
                    cow: seg[SEG.Type] === 4 && Array.isArray(seg[SEG.Snapshot]) ? Chars(seg[SEG.Snapshot][SNAPSHOT.Cow]) : '',
                    pool: seg[SEG.Type] === 17 && Array.isArray(seg[SEG.Thin]) ? Chars(seg[SEG.Thin][THIN.Pool]) : '',
                    // A cached volume's hidden origin and its cache; a thin pool's hidden data.
                    cacheOrigin: seg[SEG.Type] === 16 && Array.isArray(seg[SEG.Cache]) ? Chars(seg[SEG.Cache][CACHE.Origin]) : '',
                    cache: seg[SEG.Type] === 16 && Array.isArray(seg[SEG.Cache]) ? Chars(seg[SEG.Cache][CACHE.Cache]) : '',
                    poolData: seg[SEG.Type] === 18 && Array.isArray(seg[SEG.ThinPool]) ? Chars(seg[SEG.ThinPool][THINPOOL.Data]) : '',
                    instances: (segment[1] || []).map(function (inst) {
                        return { name: Chars(inst[INST.Name]), start: inst[INST.Start], count: inst[INST.Count] };
                    })
                });
            });
            group.lvs.push(lv);
        });
        model.groups.push(group);
    });

    disks.forEach(function (entry, position) {
        if (!Array.isArray(entry) || !Array.isArray(entry[1])) return;
        var info = entry[1];
        var attributes = info[DISK.Attributes] || 0;
        var disk = {
            index: position, name: Codes(info, DISK.Name, 64), desc: Codes(info, DISK.Desc, 256),
            bytesPerSector: info[DISK.BytesPerSector] || 512, sectors: info[DISK.Sectors] || 0,
            first: info[DISK.First] || 0, last: info[DISK.Last] || 0, parts: [], error: entry[0],
            attributes: attributes,
            table: attributes & DISK_TABLE.gpt ? 'gpt' : attributes & DISK_TABLE.mbr ? 'mbr' : 'none'
        };
        (entry[2] || []).forEach(function (p) {
            // The partition's MBR entry comes first in its type record: host sector, boot flag, type byte.
            var mbr = Array.isArray(p[PART.Type]) && Array.isArray(p[PART.Type][0]) ? p[PART.Type][0] : [];
            var part = {
                disk: disk, index: p[PART.Index], start: p[PART.Start], last: p[PART.Last], mounted: p[PART.Mounted],
                attributes: p[PART.Attributes] || 0, node: Codes(p, PART.Name, 256), volume: Codes(p, PART.Volume, 256),
                extended: !!p[PART.IsMBR] && disk.table === 'mbr' && EXTENDED_TYPES.indexOf(mbr[2]) >= 0
            };
            if (part.node === '' && part.last === 0 && part.start === 0) return;
            // A disk without a table shows as one entry over all of it ("empty", or "full" when used whole).
            part.whole = part.start === 0 && (part.node === 'empty' || part.node === 'full');
            // An LVM label whose metadata the back end refused, and why: in the disk's attributes for a
            // disk without a table, else in the partition's.
            var refused = part.whole ? (attributes >> 8) & 0x3 : (part.attributes >> 16) & 0x3;
            // The table's own faults and refused labels: the back end hands such a place to no tool.
            part.problem = p[PART.Overlapped] ? 'part-overlap' : p[PART.Overflow] ? 'part-overflow' :
                refused ? 'lvm-refused-' + refused : '';
            // The back end names each partition by the device its tools get (found by start, not number);
            // a record the kernel lists no partition for comes without a name.
            part.name = part.whole ? disk.name : part.node !== '' ? part.node : Format(GetMessage('unlisted'), part.start);
            part.mountPoint = model.mounts[part.name] || '';
            disk.parts.push(part);
        });
        disk.parts.sort(function (a, b) { return a.start - b.start; });
        model.disks.push(disk);
    });

    // Physical volumes bound to their disks and partitions.
    var allPVs = model.orphans.slice();
    model.groups.forEach(function (g) { allPVs = allPVs.concat(g.pvs); });
    allPVs.forEach(function (pv) {
        var disk = model.disks[pv.diskIndex];
        if (!disk) return;
        pv.disk = disk;
        disk.parts.forEach(function (part) {
            if (part.index === pv.partIndex) { part.pv = pv; pv.part = part; }
        });
        if (!pv.part && disk.parts.length === 0) pv.wholeDisk = true;
    });
    return model;
}

function MakePV(info, group) {
    if (!Array.isArray(info)) info = [];
    return {
        diskIndex: info[PV.Disk], partIndex: info[PV.Part], start: info[PV.Start] || 0, last: info[PV.Last] || 0,
        sectors: info[PV.Sectors] || 0, free: info[PV.Free] || 0, bytesPerSector: info[PV.BytesPerSector] || 512,
        startPE: info[PV.StartPE] || 0, extents: info[PV.Extents] || 0, name: Chars(info[PV.Name]),
        id: Chars(info[PV.ID]), group: group, tags: '', allocatable: ((info[PV.Status] || 0) & 0x01) !== 0,
        past: ((info[PV.Health] || 0) & PV_PAST_PARTITION) !== 0,
        olderCopy: ((info[PV.Health] || 0) & PV_OLDER_COPY) !== 0 ? (info[PV.Health] || 0) >>> 16 : 0,
        copyDiffers: ((info[PV.Health] || 0) & PV_COPY_DIFFERS) !== 0 ? (info[PV.Health] || 0) >>> 16 : 0,
        duplicate: ((info[PV.Health] || 0) & PV_DUPLICATE) !== 0,
        notRead: ((info[PV.Health] || 0) & PV_NOT_READ) !== 0
    };
}

// A member on no disk shown (its device gone, or another group's now) is named by its id: its name
// in the group's metadata is lvm2's own key ("pv1").
function PVDevice(pv) {
    if (pv.part) return pv.part.name;
    if (pv.disk) return pv.disk.name;
    return pv.id || pv.name;
}

// ---- the disk bars ----

function Detail(lines) { return lines.filter(function (l) { return l !== ''; }).join('\n'); }

// Sections of a physical volume in a group: the volume segments placed on it, free extents between.
function PVSections(pv, baseBytes) {
    var group = pv.group;
    var extentBytes = group.extentBytes || 4194304;
    var pieces = [];
    group.lvs.forEach(function (lv) {
        lv.segments.forEach(function (seg) {
            seg.instances.forEach(function (inst) {
                if (inst.name !== pv.name && inst.name !== PVDevice(pv)) return;
                var top = group.lvs.filter(function (l) { return l.name === lv.top; })[0] || lv;
                var kind = top.segments.length ? top.segments[0].kind : seg.kind;
                if (kind === 'simple' && seg.instances.length > 1) kind = 'stripe';
                if (kind === 'simple' && top.segments.length && top.segments[0].instances.length > 1) kind = 'stripe';
                pieces.push({ start: inst.start, count: inst.count || seg.count, lv: top, kind: kind });
            });
        });
    });
    pieces.sort(function (a, b) { return a.start - b.start; });
    var partial = VolumesPartlyOnMissingMembers(group);
    var sections = [];
    var at = 0;
    var total = pv.extents || 0;
    var device = PVDevice(pv);
    // Free extents of a physical volume that is not allocatable take no new extents: marked so.
    var freeLabel = GetMessage(pv.allocatable ? 'freepv' : 'noallocpv');
    var freeSection = function (count) {
        return {
            kind: pv.allocatable ? 'pvfree' : 'noalloc', group: group.name, label: freeLabel, size: SizeText(count * extentBytes), sub: '',
            bytes: count * extentBytes, pv: pv,
            detail: Detail([GetMessage('group') + ': ' + group.name, GetMessage('device') + ': ' + device,
                            freeLabel + ': ' + SizeText(count * extentBytes)])
        };
    };
    pieces.forEach(function (piece) {
        if (piece.start > at) sections.push(freeSection(piece.start - at));
        var lv = piece.lv;
        var mount = lv.group ? (g_Model.mounts[lv.path] || g_Model.mounts['/dev/mapper/' + lv.group.name + '-' + lv.name] || '') : '';
        // As lvm2 marks a volume partial: the bars show only the part of it on members they show.
        var isPartial = partial.indexOf(lv) >= 0;
        sections.push({
            kind: piece.kind, group: group.name, label: lv.name, size: SizeText(piece.count * extentBytes),
            sub: isPartial ? (mount ? GetMessage('lv-partial') + ', ' + mount : GetMessage('lv-partial')) : mount,
            bytes: piece.count * extentBytes, pv: pv,
            lv: lv, detail: Detail([GetMessage('volume') + ': ' + lv.name, GetMessage('group') + ': ' + group.name,
                                   GetMessage('size') + ': ' + SizeText(lv.bytes), GetMessage('device') + ': ' + device,
                                   mount, lv.tags ? GetMessage('tags') + ': ' + lv.tags : '',
                                   isPartial ? GetMessage('lv-partial-detail') : ''])
        });
        at = Math.max(at, piece.start + piece.count);
    });
    if (total > at) sections.push(freeSection(total - at));
    // A member whose extents were not read claims none: the bar shows its whole device as not read.
    if (pv.notRead) {
        var unread = GetMessage('pv-not-read');
        sections = [{
            kind: 'unread', group: group.name, label: unread, size: SizeText(baseBytes), sub: '', bytes: baseBytes, pv: pv,
            detail: Detail([GetMessage('group') + ': ' + group.name, GetMessage('device') + ': ' + device,
                            GetMessage('size') + ': ' + SizeText(baseBytes), Format(GetMessage('pv-not-read-detail'), group.name)])
        }];
    }
    if (sections.length === 0) sections.push(freeSection(0));
    var metadata = baseBytes - total * extentBytes;
    sections[0].metadata = metadata > 0;
    if (metadata > 0) sections[0].detail += '\n' + GetMessage('meta-mark') + ': ' + GetMessage('meta-title');
    if (pv.past) sections[0].detail += '\n' + GetMessage('pv-past');
    if (pv.olderCopy) sections[0].detail += '\n' + Format(GetMessage('pv-older-copy'), device, group.name, pv.olderCopy, group.seqno);
    if (pv.copyDiffers) sections[0].detail += '\n' + Format(GetMessage('pv-copy-differs'), device, group.name, pv.copyDiffers);
    if (pv.duplicate) sections[0].detail += '\n' + GetMessage('pv-duplicate');
    if (group.stoppedKey) {
        sections[0].detail += '\n' + (group.stoppedWord
            ? Format(GetMessage('vg-stopped-word'), group.name, group.stoppedKey, group.stoppedWord)
            : Format(GetMessage('vg-stopped-key'), group.name, group.stoppedKey));
    }
    if (group.mark) sections[0].detail += '\n' + Format(GetMessage('vg-' + group.mark), group.name, group.systemId);
    // The members the bars cannot show are named on every member they do show.
    var missing = group.pvs.filter(function (member) { return !member.disk; });
    if (missing.length) sections[0].detail += '\n' + Format(GetMessage('vg-missing-pv'), group.name, missing.map(PVDevice).join(', '));
    var lost = VolumesOnMissingMembersAlone(group).map(function (lv) { return Format(GetMessage('lv-on-missing'), lv.name, SizeText(lv.bytes)); });
    if (lost.length) sections[0].detail += '\n' + Format(GetMessage('vg-missing-lv'), group.name, lost.join(', '));
    return sections;
}

// The group's volumes (each as the bars show it, with its hidden sub-volumes), each with the members
// its extents lie on, one entry per extent run. A thin volume has no extents of its own: none.
function VolumePlaces(group) {
    var tops = [];
    var places = [];
    group.lvs.forEach(function (lv) {
        var top = group.lvs.filter(function (l) { return l.name === lv.top; })[0] || lv;
        var at = tops.indexOf(top);
        if (at < 0) { at = tops.length; tops.push(top); places.push([]); }
        lv.segments.forEach(function (seg) {
            seg.instances.forEach(function (inst) {
                group.pvs.forEach(function (pv) {
                    if (inst.name === pv.name || inst.name === PVDevice(pv)) places[at].push(pv);
                });
            });
        });
    });
    return { tops: tops, places: places };
}

// The volumes with extents only on members no disk shown carries: no bar draws them.
function VolumesOnMissingMembersAlone(group) {
    var found = VolumePlaces(group);
    return found.tops.filter(function (top, i) {
        return found.places[i].length > 0 && found.places[i].every(function (pv) { return !pv.disk; });
    });
}

// The volumes with extents both on members shown and on missing ones: the bars draw a part of each.
function VolumesPartlyOnMissingMembers(group) {
    var found = VolumePlaces(group);
    return found.tops.filter(function (top, i) {
        return found.places[i].some(function (pv) { return !pv.disk; }) && found.places[i].some(function (pv) { return !!pv.disk; });
    });
}

// The sections of one partition: its physical volume's, or the partition itself.
function PartSections(part, bytes) {
    var pv = part.pv;
    if (pv && pv.group) return PVSections(pv, bytes).map(function (s) { s.part = part; return s; });
    if (pv) {
        return [{
            kind: 'orphan', label: part.name, size: SizeText(bytes),
            sub: pv.duplicate ? GetMessage('pv-duplicate-short') : pv.past ? GetMessage('pv-past-short') : GetMessage('orphan'),
            bytes: bytes, part: part, pv: pv,
            detail: Detail([GetMessage('orphan') + ': ' + part.name, GetMessage('size') + ': ' + SizeText(bytes), pv.id,
                            pv.past ? GetMessage('pv-past') : '', pv.duplicate ? GetMessage('pv-duplicate') : ''])
        }];
    }
    if (part.whole) {
        // A disk without a table (or with one without entries) is no partition: it is the disk,
        // empty or used whole.
        var state = part.problem ? GetMessage(part.problem + '-short') :
            part.node === 'empty' ? GetMessage(part.disk.table === 'none' ? 'notable' : 'table-' + part.disk.table) :
            part.mountPoint || GetMessage('inuse');
        return [{
            kind: 'whole', label: part.name, size: SizeText(bytes), sub: state, bytes: bytes, part: part,
            detail: Detail([GetMessage('wholedisk') + ': ' + part.name, GetMessage('size') + ': ' + SizeText(bytes), state,
                            part.volume, part.problem ? GetMessage(part.problem) : ''])
        }];
    }
    var kind = part.extended ? 'extended' : 'partition';
    return [{
        kind: kind, label: part.name, size: SizeText(bytes), sub: part.mountPoint || (part.problem ? GetMessage(part.problem + '-short') : ''),
        bytes: bytes, part: part,
        detail: Detail([GetMessage('kind-' + kind) + ': ' + part.name, GetMessage('size') + ': ' + SizeText(bytes),
                        part.volume, part.mountPoint, part.problem ? GetMessage(part.problem) : ''])
    }];
}

// Sections of a disk in disk order: the partitions and the free space between them. An extended
// partition is the frame of its logical partitions and of the free space inside it.
function DiskSections(disk) {
    var bps = disk.bytesPerSector;
    var free = function (start, last) {
        var bytes = (last - start + 1) * bps;
        return {
            kind: 'free', label: GetMessage('unallocated'), size: SizeText(bytes), sub: '', bytes: bytes, disk: disk, start: start,
            detail: Detail([GetMessage('unallocated') + ': ' + SizeText(bytes), disk.name])
        };
    };
    // From sector `first` to `last`; gaps of a megabyte or less (alignment, a logical partition's
    // table sector) are not shown.
    var span = function (parts, first, last) {
        var sections = [];
        var at = first;
        parts.forEach(function (part) {
            if (part.start > at && part.start - at > 2048) sections.push(free(at, part.start - 1));
            var own = PartSections(part, (part.last - part.start + 1) * bps);
            if (part.extended) {
                own[0].children = span(disk.parts.filter(function (p) { return Inside(p, part); }), part.start, part.last);
            }
            sections = sections.concat(own);
            at = Math.max(at, part.last + 1);
        });
        if (last > at && last - at > 2048) sections.push(free(at, last));
        return sections;
    };
    var extended = disk.parts.filter(function (p) { return p.extended; });
    var outer = disk.parts.filter(function (p) { return !extended.some(function (e) { return Inside(p, e); }); });
    return span(outer, disk.first, disk.last);
}

// A logical partition of the extended one.
function Inside(part, extended) {
    return part !== extended && part.start >= extended.start && part.last <= extended.last;
}

// Each section as wide as its share of the row (of `total` bytes when given, else of the
// sections' own), every one at least 7 pixels; a frame's sections share its room inside in the
// same way. Gaps of a megabyte or less are left out of both (they are not drawn), so the sections
// fill their row.
function LayoutWidths(sections, width, total) {
    var minimum = 7;
    if (!total) {
        total = 0;
        sections.forEach(function (s) { total += Math.max(s.bytes, 0); });
    }
    var room = Math.max(width - minimum * sections.length, 0);
    sections.forEach(function (s) {
        s.width = Math.floor(minimum + (total ? room * Math.max(s.bytes, 0) / total : room / sections.length)) - 1;
        if (s.children) LayoutWidths(s.children, s.width - FRAME_EDGES);
    });
}

// The pixels a frame's border and padding take from its width (the style sheet's .kind-extended).
var FRAME_EDGES = 8;

// The room of a disk bar: the width of one drawn, else of the main area less a card's padding.
function BarWidth() {
    var bar = document.querySelector('.disk-bar');
    if (bar && bar.clientWidth) return bar.clientWidth;
    // Before the first drawing: the main area less its padding and a card's (1.2rem and 0.8rem each side).
    var main = document.getElementById('main');
    var rem = parseFloat(getComputedStyle(document.documentElement).fontSize) || 16;
    return Math.max((main ? main.clientWidth : window.innerWidth - 190) - 4 * rem, 300);
}

function BuildDisks(model) {
    var width = BarWidth();
    return model.disks.map(function (disk, i) {
        var sections = DiskSections(disk);
        LayoutWidths(sections, width);
        return {
            index: disk.index, title: GetMessage('disk') + ' ' + (i + 1),
            desc: [disk.name, disk.desc, GetMessage('table-' + disk.table)].filter(function (t) { return t; }).join('  '),
            sizeText: SizeText(disk.sectors * disk.bytesPerSector), sections: sections
        };
    });
}

// ---- requests and the operation queue ----

// The server builds the page data anew only when 15 seconds have passed since the page was last
// asked for; a reload after a change waits for that, so the page shows the new state.
function ReloadWithNewState() {
    var start = window.performance && performance.timeOrigin ? performance.timeOrigin : 0;
    var wait = Math.max(0, start + 15500 - Date.now());
    document.getElementById('frame').hidden = true;
    document.getElementById('waiting').hidden = false;
    setTimeout(function () { window.location.reload(); }, wait);
}

function Forbid4LVM() { ShowNotice(GetMessage('lvmbad')); }

function Allowed(run) {
    if (typeof GenerateFilter === 'function') GenerateFilter(run);
    else run();
}

// A layer dialog over a node of ours: layer wraps the node where it stands, so it goes into the page
// first, and leaves with the dialog.
function OpenLayer(options) {
    // Only a width alone lets layer leave the height to the content: with a height of 'auto' it fixes
    // the content's height as it is at the start, and rows added later hide in a scroll area.
    if (Array.isArray(options.area) && options.area[1] === 'auto') options.area = options.area[0];
    var node = options.content;
    document.body.appendChild(node);
    options.content = $(node);
    var end = options.end;
    var observer = null;
    options.end = function () {
        if (observer) observer.disconnect();
        if (node.parentNode) node.parentNode.removeChild(node);
        if (end) end();
    };
    var index = layer.open(options);
    // A dialog whose rows change (a queue's operations, a wizard's fields) stays in the middle of
    // the window; its content scrolls once it is as high as the window allows (the style sheet).
    var box = document.getElementById('layui-layer' + index);
    if (box && window.ResizeObserver) {
        observer = new ResizeObserver(function () {
            box.style.top = Math.max(0, Math.floor((window.innerHeight - box.offsetHeight) / 2)) + 'px';
        });
        observer.observe(node);
    }
    return index;
}

function ShowNotice(text, done) {
    OpenLayer({
        type: 1, title: EscapeHtml(GetMessage('product')), content: (El('div', { 'class': 'dlg notice-text', text: text })),
        area: ['420px', 'auto'], btn: [EscapeHtml(GetMessage('ok'))], end: done || null
    });
}

// The last line of the tool that refused a failed operation (lvm2's, mkfs's), when the server
// sent one; it is only ever shown as text.
function ToolMessage(xhr) {
    var sent = xhr && xhr.getResponseHeader ? xhr.getResponseHeader('Tool-Message') : null;
    if (!sent) return '';
    try { return decodeURIComponent(sent); } catch (e) { return ''; }
}

// Runs the operations one after another; an operation may add operations when it succeeds.
function RunOperations(operations) {
    var listNode = El('ol', { 'class': 'op-list' });
    var summary = El('p', { id: 'op-summary', 'class': 'op-summary' });
    var closeButton = El('button', { id: 'op-close', 'class': 'btn', disabled: true, text: GetMessage('close') });
    // A session that ended elsewhere runs nothing more: the way back is the login page.
    var loginButton = El('button', { id: 'op-login', 'class': 'btn', hidden: true, text: GetMessage('login') });
    loginButton.addEventListener('click', function () { window.location.href = '/login.html'; });
    var body = El('div', { id: 'op-dialog', 'class': 'dlg' }, [listNode, summary, El('div', { 'class': 'dlg-buttons' }, [loginButton, closeButton])]);
    var index = OpenLayer({
        type: 1, title: EscapeHtml(GetMessage('operations')), content: (body), area: ['560px', 'auto'], closeBtn: 0,
        end: ReloadWithNewState
    });
    closeButton.addEventListener('click', function () { layer.close(index); });
    var queue = operations.slice();
    var number = 0;
    var failed = 0;
    var next = function () {
        if (queue.length === 0) {
            summary.textContent = failed ? Format(GetMessage('somefail'), failed) : GetMessage('allfinished');
            closeButton.disabled = false;
            return;
        }
        var op = queue.shift();
        var item;
        if (op.progressOf && op.item) {
            item = op.item;
        } else {
            ++number;
            item = El('li', { 'class': 'op' }, [El('span', { 'class': 'op-title', text: Format(GetMessage('operation'), number) + ' ' + op.title }),
                                                  El('span', { 'class': 'op-state', text: '...' })]);
            listNode.appendChild(item);
        }
        var state = item.querySelector('.op-state');
        var send = function () { sendRequest(op.method, op.body, op, done, true); };
        var done = function (context, reply, xhr) {
            var ok = reply[0] === 0;
            var more = [];
            if (ok && op.after) more = op.after(reply, item) || [];
            if (!ok) {
                ++failed;
                var reason = (op.failText && op.failText(reply[0])) || ToolMessage(xhr) || GetErrorMessage(reply[0]);
                if (reply[0] === 86) loginButton.hidden = false;
                state.textContent = Format(GetMessage('failwith'), reason);
                state.className = 'op-state fail';
            } else if (more.length === 0 || !more[0].progressOf) {
                state.textContent = GetMessage('done');
                state.className = 'op-state ok';
            }
            queue = more.concat(queue);
            next();
        };
        if (op.delay) setTimeout(send, op.delay);
        else send();
    };
    next();
    return index;
}

function FormatOperations(lvPath, type) {
    var command = 'echo y|mkfs.' + type + (type === 'ntfs' ? ' -f' : '');
    return [{
        method: '_114', title: Format(GetMessage('op-format'), lvPath),
        body: '{' + UnitList(command) + ',' + UnitList(lvPath) + ',[]}',
        after: function (reply, item) { return ProgressOperation(reply[1], lvPath, item); }
    }];
}

// Progress of a format task, asked again until it reaches 100.
function ProgressOperation(task, lvPath, item) {
    return [{
        // A short pause between the questions keeps a long format from flooding the server.
        method: '_116', title: Format(GetMessage('op-progress'), lvPath), progressOf: task, item: item, delay: 200,
        body: '{0,' + task + ',0,0,0}',
        after: function (reply, node) {
            var progress = reply[4] || 0;
            node.querySelector('.op-state').textContent = Format(GetMessage('progress'), progress);
            return progress < 100 ? ProgressOperation(task, lvPath, node) : [];
        }
    }];
}

// ---- dialogs ----

// Shows a dialog's message, in green when it reports a success, and scrolls the dialog's content
// so that all of it is seen: in a low window it sits below the part in view.
function SayIn(node, text, ok) {
    node.textContent = text;
    node.className = ok ? 'dlg-msg ok' : 'dlg-msg';
    if (text && node.scrollIntoView) node.scrollIntoView({ block: 'nearest' });
}

// A dialog of form rows; ok(form, say, close) answers true to close it, or calls close() later (after a
// question, say). say(text) shows a message in it.
function FormDialog(title, rows, ok, width) {
    var message = El('p', { 'class': 'dlg-msg', role: 'alert' });
    var form = El('form', { 'class': 'dlg form', autocomplete: 'off' }, rows.concat([message]));
    var say = function (text) { SayIn(message, text); };
    var index;
    var close = function () { layer.close(index); };
    var submit = function () {
        say('');
        if (ok(form, say, close) === true) close();
    };
    form.addEventListener('submit', function (e) { e.preventDefault(); submit(); });
    index = OpenLayer({
        type: 1, title: EscapeHtml(title), content: (form), area: [(width || 460) + 'px', 'auto'],
        btn: [EscapeHtml(GetMessage('ok')), EscapeHtml(GetMessage('cancel'))],
        yes: function () { submit(); }
    });
    return index;
}

function Row(label, input) {
    return El('label', { 'class': 'row' }, [El('span', { 'class': 'row-label', text: label }), input]);
}

function Input(name, value, type) {
    return El('input', { name: name, type: type || 'text', value: value === undefined ? '' : String(value) });
}

function Check(name, checked) { return El('input', { name: name, type: 'checkbox', checked: !!checked }); }

function Select(name, options, value) {
    var node = El('select', { name: name });
    options.forEach(function (o) {
        var option = El('option', { value: String(o.value), text: o.label });
        if (String(o.value) === String(value)) option.selected = true;
        node.appendChild(option);
    });
    return node;
}

// Check boxes of a list; answers the chosen values.
function Choices(name, options) {
    return El('div', { 'class': 'choices', 'data-name': name }, options.map(function (o, i) {
        return El('label', { 'class': 'choice' }, [El('input', { type: 'checkbox', name: name, value: String(i), checked: !!o.checked }), o.label]);
    }));
}

function Chosen(form, name, options) {
    var out = [];
    form.querySelectorAll('input[name="' + name + '"]').forEach(function (box) {
        if (box.checked) out.push(options[Number(box.value)]);
    });
    return out;
}

function Field(form, name) { return form.elements[name].value; }
function Checked(form, name) { return form.elements[name].checked ? 1 : 0; }

function Number2(text) {
    return /^\s*\d+(\.\d+)?\s*$/.test(text) ? Number(text) : NaN;
}

function Confirm(text, yes) {
    var index = OpenLayer({
        type: 1, title: EscapeHtml(GetMessage('confirm')), content: (El('div', { 'class': 'dlg notice-text', text: text })),
        area: ['420px', 'auto'], btn: [EscapeHtml(GetMessage('ok')), EscapeHtml(GetMessage('cancel'))],
        yes: function () { layer.close(index); yes(); }
    });
}

// ---- physical volumes ----

// Places a new physical volume can go: partitions that hold none, disks without partitions. Entries
// the table itself gets wrong, and md members, go to `refused` (when given) with the reason.
function PVTargets(refused) {
    var out = [];
    g_Model.disks.forEach(function (disk) {
        disk.parts.forEach(function (p) {
            // An extended partition holds the table of its logical ones: a label there would cut them off.
            if (p.pv || p.mounted || p.extended) return;
            // A tool is given only the kernel's partition of exactly the entry's start and size.
            var problem = p.problem || (!p.whole && p.node === '' ? 'part-unlisted' : '');
            if (problem) {
                if (refused) refused.push(p.name + ': ' + GetMessage(problem));
                return;
            }
            if (p.whole && p.node !== 'empty') return;
            // lvm2 labels no md member, even when told yes.
            if (!p.whole && (p.attributes & 0x2000)) {
                if (refused) refused.push(p.name + ': ' + GetMessage('pv-md-member'));
                return;
            }
            out.push({ label: p.name + (p.whole ? ' (' + GetMessage('whole') + ')' : '') + '  ' + SizeText((p.last - p.start + 1) * disk.bytesPerSector),
                       disk: disk, part: p, whole: p.whole ? 1 : 0 });
        });
    });
    return out;
}

// The target the user selected on the bars, or -1: nothing is ticked that the user did not pick.
function SelectedTarget(targets) {
    var s = g_App && g_App.selected;
    if (!s || !s.part) return -1;
    for (var i = 0; i < targets.length; ++i) {
        if (targets[i].part === s.part) return i;
    }
    return -1;
}

// The file systems the back end's readers recognise, by the kind in a partition's attributes.
var FILE_SYSTEM_KINDS = { 1: 'ext2', 2: 'ext3', 3: 'ext4', 4: 'FAT', 5: 'NTFS' };
// What else the request names as shown at a place (beside those kinds): the one signature the back
// end lets the tool wipe there.
var SHOWN_KIND = { luks: 16, emptyDos: 17, emptyGpt: 18 };

// What the back end found at the start of a place that a new volume overwrites, as the request
// names it: a file system's kind, a partition's LUKS header, or a whole disk's table (one without
// entries: a table with entries leaves no whole disk to offer); 0 for none.
function TargetFileSystem(target) {
    var flags = target.whole ? target.disk.attributes : target.part.attributes;
    var kind = target.whole ? (flags >> 4) & 0x0F : (flags >> 8) & 0x0F;
    if (FILE_SYSTEM_KINDS[kind]) return kind;
    if (target.whole) return flags & 0x0002 ? SHOWN_KIND.emptyGpt : flags & 0x0001 ? SHOWN_KIND.emptyDos : 0;
    return flags & 0x8000 ? SHOWN_KIND.luks : 0;
}

// What the back end found on a place a physical volume would overwrite, one sentence.
function TargetContents(target) {
    var name = target.part.name;
    var kind = TargetFileSystem(target);
    if (FILE_SYSTEM_KINDS[kind]) return [Format(GetMessage('holds-fs'), name, FILE_SYSTEM_KINDS[kind])];
    if (kind === SHOWN_KIND.emptyGpt) return [Format(GetMessage('holds-empty-gpt'), name)];
    if (kind === SHOWN_KIND.emptyDos) return [Format(GetMessage('holds-empty-dos'), name)];
    if (kind === SHOWN_KIND.luks) return [Format(GetMessage('holds-luks'), name)];
    return [];
}

// The place as the page shows it: its disk's name and size, the entry's start and size (a whole disk
// from 0 over all of it). The back end finds the place by these, never by indices a later listing
// of the disks gives to another place.
function ShownPlace(target) {
    var disk = target.disk;
    var start = target.whole ? 0 : target.part.start;
    var count = target.whole ? disk.sectors : target.part.last - target.part.start + 1;
    return '{' + [Units(disk.name, 64), disk.sectors, start, count].join(',') + '}';
}

function CreatePVWizard() {
    var refused = [];
    var targets = PVTargets(refused);
    if (targets.length === 0) { ShowNotice([GetMessage('nothing')].concat(refused).join('\n')); return; }
    var rows = [
        Row(GetMessage('device'), Choices('target', targets.map(function (t, i) { return { label: t.label, checked: i === SelectedTarget(targets) }; }))),
        Row(GetMessage('copies'), Select('copies', [{ value: 1, label: '1' }, { value: 2, label: '2' }, { value: 0, label: '0' }], 1)),
        Row(GetMessage('mdsize'), Input('mdsize', 1024)),
        Row(GetMessage('labelsector'), Select('label', [0, 1, 2, 3].map(function (n) { return { value: n, label: String(n) }; }), 1)),
        Row(GetMessage('zeroheader'), Check('zero', true))
    ];
    if (refused.length) rows.push(Row(GetMessage('not-offered'), El('div', { 'class': 'notice-text', text: refused.join('\n') })));
    FormDialog(GetMessage('pv-create'), rows, function (form, say, close) {
        var chosen = Chosen(form, 'target', targets);
        if (chosen.length === 0) { say(GetMessage('choose')); return false; }
        var md = Number2(Field(form, 'mdsize'));
        if (isNaN(md)) { say(GetMessage('badsize')); return false; }
        var v = g_Model.lvmNumbers;
        // Each names the file system the question below shows on it: the only one the back end
        // lets the tool wipe, and only while the device still holds it.
        var ops = chosen.map(function (t) {
            var body = '{' + [t.disk.index, t.part.index, 0, Math.round(md * 1024), 0, Field(form, 'copies'), Field(form, 'label'), 0,
                              Checked(form, 'zero'), IdRecord(''), v[0], v[1], v[2], t.whole, '[]', TargetFileSystem(t), ShownPlace(t)].join(',') + '}';
            return { method: '_100', body: body, title: Format(GetMessage('op-createpv'), t.label) };
        });
        // Labelling wipes every signature on the device: the wizard stays open under the question.
        var found = [];
        chosen.forEach(function (t) { found = found.concat(TargetContents(t)); });
        var question = [Format(GetMessage('sure-createpv'), chosen.map(function (t) { return t.part.name; }).join(', '))].concat(found).join(' ');
        Confirm(question, function () {
            close();
            Allowed(function () { RunOperations(ops); });
        });
        return false;
    }, 520);
}

function AllPVs() {
    var out = g_Model.orphans.slice();
    g_Model.groups.forEach(function (g) { out = out.concat(g.pvs); });
    return out.filter(function (pv) { return pv.disk; });
}

function PVLabel(pv) { return PVDevice(pv) + (pv.group ? '  (' + pv.group.name + ')' : ''); }

// Why the back end runs no tool on a physical volume, or '': another device carries its label too,
// its partition's entry is unsound or not the kernel's partition, or (with `past`, for the wizards
// the back end refuses it in) the volume reaches past its partition.
function PVRefusal(pv, past) {
    if (pv.duplicate) return 'pv-duplicate-why';
    if (pv.group && pv.group.stoppedKey) return pv.group.stoppedWord ? 'pv-stopped-word-why' : 'pv-stopped-key-why';
    if (pv.group && pv.group.mark) return 'pv-' + pv.group.mark + '-why';
    if (past && pv.past) return 'pv-past-why';
    var part = pv.part;
    if (!part || part.whole) return '';
    if (part.problem) return 'pv-' + part.problem;
    return part.node === '' ? 'pv-part-unlisted' : '';
}

// The volumes a wizard offers; each of the others goes to `refused` with its reason.
function OfferedPVs(pvs, refused, past) {
    return pvs.filter(function (pv) {
        var why = PVRefusal(pv, past);
        if (why) refused.push(PVDevice(pv) + ': ' + GetMessage(why));
        return !why;
    });
}

// The "Not offered" row of a wizard: what it leaves out and why (hidden while nothing is).
function NotOfferedRow(refused) {
    var text = El('div', { 'class': 'notice-text', text: refused.join('\n') });
    var row = Row(GetMessage('not-offered'), text);
    row.hidden = refused.length === 0;
    return { row: row, show: function (lines) { text.textContent = lines.join('\n'); row.hidden = lines.length === 0; } };
}

// Nothing to offer: the page says so, and why each candidate is left out.
function NothingOffered(refused) { ShowNotice([GetMessage('nothing')].concat(refused).join('\n')); }

function DestroyPVWizard() {
    var refused = [];
    var pvs = OfferedPVs(g_Model.orphans.filter(function (pv) { return pv.disk; }), refused, true);
    if (pvs.length === 0) { NothingOffered(refused); return; }
    FormDialog(GetMessage('pv-destroy'), [Row(GetMessage('pvs'), Choices('pv', pvs.map(function (pv) { return { label: PVLabel(pv) }; }))),
                                          NotOfferedRow(refused).row],
        function (form, say, close) {
            var chosen = Chosen(form, 'pv', pvs);
            if (chosen.length === 0) { say(GetMessage('choose')); return false; }
            Confirm(Format(GetMessage('sure-destroypv'), chosen.map(PVDevice).join(', ')), function () {
                close();
                Allowed(function () {
                    RunOperations(chosen.map(function (pv) {
                        return { method: '_101', body: '{' + pv.diskIndex + ',' + pv.partIndex + ',[],' + IdRecord(pv.id) + '}', title: Format(GetMessage('op-destroypv'), PVDevice(pv)) };
                    }));
                });
            });
            return false;
        });
}

function ChangePVWizard() {
    var refused = [];
    var pvs = OfferedPVs(AllPVs(), refused, true);
    if (pvs.length === 0) { NothingOffered(refused); return; }
    var pvSelect = Select('pv', pvs.map(function (pv, i) { return { value: i, label: PVLabel(pv) }; }), 0);
    var allocBox = Check('alloc', false);
    var addRow = Row(GetMessage('addtags'), Input('add')), removeRow = Row(GetMessage('removetags'), Input('remove'));
    var orphanNote = El('p', { 'class': 'hint', id: 'pv-orphan-note', text: GetMessage('orphannochange') });
    // The box shows the chosen volume's state; lvm changes the allocation and the tags only of a
    // volume in a group, so a volume in none is offered neither.
    var show = function () {
        var pv = pvs[Number(pvSelect.value)];
        allocBox.checked = pv.allocatable;
        allocBox.disabled = !pv.group;
        addRow.hidden = removeRow.hidden = !pv.group;
        orphanNote.hidden = !!pv.group;
    };
    pvSelect.addEventListener('change', show);
    show();
    FormDialog(GetMessage('pv-change'), [
        Row(GetMessage('device'), pvSelect),
        Row(GetMessage('allocatable'), allocBox),
        addRow,
        removeRow,
        orphanNote,
        NotOfferedRow(refused).row
    ], function (form, say) {
        var pv = pvs[Number(pvSelect.value)];
        var add = pv.group ? TagsText(Field(form, 'add')) : '', remove = pv.group ? TagsText(Field(form, 'remove')) : '';
        // Only what the user changed goes into the request.
        var alloc = allocBox.checked;
        var mask = (pv.group && alloc !== pv.allocatable ? 0x0008 : 0) | (add ? 0x0010 : 0) | (remove ? 0x0020 : 0);
        if (!mask) { say(GetMessage('nochange')); return false; }
        // The group's number as shown, 0 included (a volume in no group is asked none), then the
        // volume's id and its group's (empty for a volume in none).
        var body = '{' + [pv.diskIndex, pv.partIndex, mask, 0, alloc ? 1 : 0, UnitList(add), UnitList(remove), 0, '[]', 0, '[]', pv.group ? pv.group.seqno : 0, IdRecord(pv.id),
                          IdRecord(pv.group ? pv.group.id : '')].join(',') + '}';
        Allowed(function () { RunOperations([{ method: '_108', body: body, title: Format(GetMessage('op-changepv'), PVDevice(pv)) }]); });
        return true;
    });
}

// ---- volume groups ----

// Why the back end runs nothing on a group, or ''.
function GroupRefusal(group) {
    if (group.stoppedKey) {
        return group.stoppedWord ? Format(GetMessage('vg-stopped-word-why'), group.stoppedKey, group.stoppedWord)
                                 : Format(GetMessage('vg-stopped-key-why'), group.stoppedKey);
    }
    return group.mark ? Format(GetMessage('vg-' + group.mark + '-why'), group.name, group.systemId) : '';
}

// The groups a wizard offers (each option's value is the group's place in the model); each of the
// others goes to `refused` (when given) with its reason.
function GroupOptions(refused) {
    var out = [];
    g_Model.groups.forEach(function (g, i) {
        var why = GroupRefusal(g);
        if (why && refused) refused.push(g.name + ': ' + why);
        if (!why) out.push({ value: i, label: g.name, group: g });
    });
    return out;
}

function SelectedGroup() {
    var s = g_App && g_App.selected;
    if (s && s.pv && s.pv.group) return g_Model.groups.indexOf(s.pv.group);
    return 0;
}

// Whether a wizard has a group to offer; the page says why not otherwise. refused receives the
// groups left out, with their reasons, for the wizard's "Not offered" row.
function NeedGroups(refused) {
    refused = refused || [];
    if (GroupOptions(refused).length) return true;
    NothingOffered(refused);
    return false;
}

function CreateVGWizard() {
    var refused = [];
    var pvs = OfferedPVs(g_Model.orphans.filter(function (pv) { return pv.id !== ''; }), refused, true);
    if (pvs.length === 0) { NothingOffered(refused); return; }
    var selected = g_App.selected && g_App.selected.pv;
    FormDialog(GetMessage('vg-create'), [
        Row(GetMessage('name'), Input('name')),
        Row(GetMessage('pvs'), Choices('pv', pvs.map(function (pv) { return { label: PVLabel(pv), checked: pv === selected }; }))),
        Row(GetMessage('extent'), Input('extent', 4)),
        Row(GetMessage('maxpv'), Input('maxpv', 0)),
        Row(GetMessage('maxlv'), Input('maxlv', 0)),
        CountHint(),
        Row(GetMessage('copies'), Select('copies', [{ value: 0, label: 'unmanaged' }, { value: 1, label: '1' }, { value: 2, label: '2' }], 0)),
        Row(GetMessage('tags'), Input('tags')),
        NotOfferedRow(refused).row
    ], function (form, say) {
        var name = Field(form, 'name').trim();
        var problem = NameProblem(name, GroupNames(), undefined, NameRule(null, false));
        if (problem) { say(problem); return false; }
        var chosen = Chosen(form, 'pv', pvs);
        if (chosen.length === 0) { say(GetMessage('choose')); return false; }
        var extent = Number2(Field(form, 'extent'));
        if (!(extent > 0)) { say(GetMessage('badnumber')); return false; }
        var maxpvText = Field(form, 'maxpv').trim() || '0', maxlvText = Field(form, 'maxlv').trim() || '0';
        var countProblem = CountProblem(maxpvText, chosen.length) || CountProblem(maxlvText, 0);
        if (countProblem) { say(countProblem); return false; }
        var maxpv = Number(maxpvText), maxlv = Number(maxlvText);
        var body = '{' + [NameRecord(name), maxpv, maxlv, Field(form, 'copies'), 0, Math.round(extent * 1048576),
                          UnitList(TagsText(Field(form, 'tags'))),
                          '[' + chosen.map(function (pv) { return IdRecord(pv.id); }).join(',') + ']', '[]', 0, '[]'].join(',') + '}';
        Allowed(function () { RunOperations([{ method: '_102', body: body, title: Format(GetMessage('op-createvg'), name) }]); });
        return true;
    }, 520);
}

function DeleteVGWizard() {
    var refused = [];
    if (!NeedGroups(refused)) return;
    FormDialog(GetMessage('vg-delete'), [Row(GetMessage('group'), Select('vg', GroupOptions(), SelectedGroup())), NotOfferedRow(refused).row], function (form, say, close) {
        var group = g_Model.groups[Number(Field(form, 'vg'))];
        // The back end deletes only a group without volumes (hidden sub-volumes count too): the
        // wizard names what is in the way instead of asking.
        if (group.lvs.length) {
            var volumes = [];
            group.lvs.forEach(function (lv) { if (volumes.indexOf(lv.top) < 0) volumes.push(lv.top); });
            say(Format(GetMessage('vgholdsvolumes'), group.name, volumes.join(', ')));
            return false;
        }
        Confirm(Format(GetMessage('sure-deletevg-empty'), group.name), function () {
            close();
            Allowed(function () { RunOperations([{ method: '_103', body: '{' + IdRecord(group.id) + ',[],' + group.seqno + '}', title: Format(GetMessage('op-deletevg'), group.name) }]); });
        });
        return false;
    });
}

function ChangePVsWizard(append) {
    var refusedGroups = [];
    if (!NeedGroups(refusedGroups)) return;
    var groupRow = Select('vg', GroupOptions(), SelectedGroup());
    var box = El('div');
    var candidates = [];
    var why = NotOfferedRow([]);
    // Remove PV still offers a member that reaches past its partition: taking it out of its group mends that.
    var fill = function () {
        var group = g_Model.groups[Number(groupRow.value)];
        var refused = refusedGroups.slice();
        candidates = OfferedPVs(append ? g_Model.orphans.filter(function (pv) { return pv.id !== ''; }) : group.pvs, refused, append);
        box.textContent = '';
        box.appendChild(Choices('pv', candidates.map(function (pv) { return { label: PVLabel(pv) }; })));
        why.show(refused);
    };
    groupRow.addEventListener('change', fill);
    fill();
    FormDialog(GetMessage(append ? 'vg-append' : 'vg-reduce'), [Row(GetMessage('group'), groupRow), Row(GetMessage('pvs'), box), why.row], function (form, say, close) {
        var group = g_Model.groups[Number(groupRow.value)];
        var chosen = Chosen(form, 'pv', candidates);
        if (chosen.length === 0) { say(GetMessage('choose')); return false; }
        var body = '{' + [IdRecord(group.id), '[' + chosen.map(function (pv) { return IdRecord(pv.id); }).join(',') + ']', '[]', append ? 0 : 1, '[]', group.seqno].join(',') + '}';
        var run = function () {
            Allowed(function () {
                RunOperations([{ method: append ? '_104' : '_105', body: body, title: Format(GetMessage(append ? 'op-appendvg' : 'op-reducevg'), group.name) }]);
            });
        };
        if (append) { run(); return true; }
        var holding = chosen.filter(function (pv) { return UsedExtents(pv) > 0; });
        // A missing member leaves only once no volume has a leg on it (hidden ones count for their volume).
        var lost = holding.filter(function (pv) { return !pv.disk; })[0];
        if (lost) {
            var users = [];
            group.lvs.forEach(function (lv) {
                lv.segments.forEach(function (seg) {
                    seg.instances.forEach(function (inst) {
                        var on = inst.name === lost.name || inst.name === PVDevice(lost);
                        if (on && users.indexOf(lv.top) < 0) users.push(lv.top);
                    });
                });
            });
            say(Format(GetMessage('missinginuse'), PVDevice(lost), users.join(', ')));
            return false;
        }
        if (holding.length) { say(Format(GetMessage('pvinuse'), holding.map(PVDevice).join(', '))); return false; }
        if (chosen.length >= group.pvs.length) { say(GetMessage('lastpv')); return false; }
        Confirm(Format(GetMessage('sure-reducevg'), chosen.map(PVDevice).join(', '), group.name), function () { close(); run(); });
        return false;
    });
}

function RenameVGWizard() {
    var refused = [];
    if (!NeedGroups(refused)) return;
    FormDialog(GetMessage('vg-rename'), [Row(GetMessage('group'), Select('vg', GroupOptions(), SelectedGroup())), Row(GetMessage('newname'), Input('name')),
                                         NotOfferedRow(refused).row],
        function (form, say) {
            var group = g_Model.groups[Number(Field(form, 'vg'))];
            var name = Field(form, 'name').trim();
            var problem = NameProblem(name, GroupNames(), group.name, NameRule(group, false));
            if (problem) { say(problem); return false; }
            var body = '{' + [NameRecord(group.name), NameRecord(name), '[]', 0, '[]', group.seqno, IdRecord(group.id)].join(',') + '}';
            Allowed(function () { RunOperations([{ method: '_112', body: body, title: Format(GetMessage('op-renamevg'), group.name) }]); });
            return true;
        });
}

function ChangeVGWizard() {
    var refused = [];
    if (!NeedGroups(refused)) return;
    FormDialog(GetMessage('vg-change'), [
        Row(GetMessage('group'), Select('vg', GroupOptions(), SelectedGroup())),
        NotOfferedRow(refused).row,
        Row(GetMessage('maxpv'), Input('maxpv')),
        Row(GetMessage('maxlv'), Input('maxlv')),
        CountHint(),
        Row(GetMessage('addtags'), Input('add')),
        Row(GetMessage('removetags'), Input('remove'))
    ], function (form, say) {
        var group = g_Model.groups[Number(Field(form, 'vg'))];
        var maxpv = Field(form, 'maxpv').trim(), maxlv = Field(form, 'maxlv').trim();
        var add = TagsText(Field(form, 'add')), remove = TagsText(Field(form, 'remove'));
        var visible = group.lvs.filter(function (lv) { return lv.top === lv.name; }).length;
        var countProblem = CountProblem(maxpv, group.pvs.length) || CountProblem(maxlv, visible);
        if (countProblem) { say(countProblem); return false; }
        var mask = (add ? 0x0004 : 0) | (remove ? 0x0008 : 0) | (maxpv ? 0x2000 : 0) | (maxlv ? 0x4000 : 0);
        if (!mask) { say(GetMessage('nochange')); return false; }
        // mask, extent, copies, max LVs, max PVs, resizeable, clustered, allocation, system id, tags.
        var body = '{' + [mask, 0, 0, maxlv ? Number(maxlv) : 0, maxpv ? Number(maxpv) : 0, 'false', 'false', 0, 0, 0,
                          UnitList(''), UnitList(add), UnitList(remove), IdRecord(group.id), '[]', 0, '[]', group.seqno].join(',') + '}';
        Allowed(function () { RunOperations([{ method: '_110', body: body, title: Format(GetMessage('op-changevg'), group.name) }]); });
        return true;
    });
}

// ---- logical volumes ----

function VolumeOptions() {
    var out = [];
    g_Model.groups.forEach(function (g) {
        g.lvs.forEach(function (lv) { if (lv.top === lv.name) out.push({ value: out.length, label: g.name + '/' + lv.name, lv: lv }); });
    });
    return out;
}

function SelectedVolume(options) {
    var s = g_App && g_App.selected;
    for (var i = 0; s && s.lv && i < options.length; ++i) if (options[i].lv === s.lv) return i;
    return 0;
}

function CreateLVWizard() {
    var refused = [];
    if (!NeedGroups(refused)) return;
    var fs = [{ value: '', label: GetMessage('nofs') }].concat(g_Model.fsTypes.map(function (t) { return { value: t, label: t }; }));
    var types = [1, 2, 3, 4, 5, 6, 7].map(function (t) { return { value: t, label: GetMessage('type-' + t) }; });
    // Minor device numbers in use, so a chosen one can be refused before it is sent.
    var usedMinors = [];
    sendRequest('_21', '', null, function (context, reply) {
        if (Array.isArray(reply) && reply.every(function (n) { return typeof n === 'number'; })) usedMinors = reply;
    }, true);
    var groupSelect = Select('vg', GroupOptions().map(function (o) { return { value: o.value, label: o.label + '  (' + SizeText(AllocatableBytes(o.group)) + ' free)' }; }), SelectedGroup());
    var sizeInput = Input('size'), typeSelect = Select('type', types, 1), countInput = Input('count', 2), stripeInput = Input('stripe', 64);
    var hint = El('p', { 'class': 'hint', id: 'lv-size-hint' });
    var countRow = Row(GetMessage('devcount'), countInput), stripeRow = Row(GetMessage('stripesize'), stripeInput);
    // What the form says now: the group, the type, the device count and the size it will get.
    var current = function () {
        var group = g_Model.groups[Number(groupSelect.value)];
        var type = Number(typeSelect.value);
        var count = type === 1 ? 1 : Number2(countInput.value);
        var mib = Number2(sizeInput.value);
        var counted = count % 1 === 0 && count >= VOLUME_TYPES[type].least && (type !== 7 || count % 2 === 0);
        var space = mib > 0 && counted ? VolumeSpace(group, mib * 1048576, type, count) : null;
        return { group: group, type: type, count: count, mib: mib, space: space };
    };
    var update = function () {
        var now = current();
        // Linear volumes have no stripes or images, mirrors no stripe size.
        countRow.hidden = now.type === 1;
        stripeRow.hidden = now.type === 1 || now.type === 3;
        hint.textContent = now.space ? Format(GetMessage('sizehint'), SizeText(now.space.bytes), now.space.extents, SizeText(now.space.extent),
                                              SizeText(now.space.takes), SizeText(AllocatableBytes(now.group))) : '';
    };
    [groupSelect, sizeInput, typeSelect, countInput].forEach(function (node) {
        node.addEventListener('input', update);
        node.addEventListener('change', update);
    });
    update();
    FormDialog(GetMessage('lv-create'), [
        Row(GetMessage('group'), groupSelect),
        NotOfferedRow(refused).row,
        Row(GetMessage('name'), Input('name')),
        Row(GetMessage('size-mib'), sizeInput),
        hint,
        Row(GetMessage('lvtype'), typeSelect),
        countRow,
        stripeRow,
        Row(GetMessage('fstype'), Select('fs', fs, '')),
        Row(GetMessage('minor'), Input('minor')),
        Row(GetMessage('active'), Check('active', true)),
        Row(GetMessage('readonly'), Check('ro', false)),
        Row(GetMessage('tags'), Input('tags'))
    ], function (form, say) {
        var now = current();
        var group = now.group, type = now.type, count = now.count;
        var name = Field(form, 'name').trim();
        var problem = NameProblem(name, VolumeNames(group), undefined, NameRule(group, true));
        if (problem) { say(problem); return false; }
        if (!(now.mib > 0)) { say(GetMessage('badsize')); return false; }
        var rule = VOLUME_TYPES[type];
        if (type !== 1) {
            if (!(count >= rule.least) || count % 1) { say(Format(GetMessage('mincount'), rule.least)); return false; }
            if (type === 7 && count % 2) { say(GetMessage('evencount')); return false; }
            if (count > group.pvs.length) { say(Format(GetMessage('maxcount'), group.pvs.length)); return false; }
        }
        var stripe = Number2(Field(form, 'stripe'));
        var striped = type !== 1 && type !== 3;
        if (striped && !(stripe >= 4 && (stripe & (stripe - 1)) === 0 && stripe * 1024 <= now.space.extent)) {
            say(Format(GetMessage('badstripe'), SizeText(now.space.extent)));
            return false;
        }
        var free = AllocatableBytes(group);
        if (now.space.takes > free) { say(Format(GetMessage('toolarge'), SizeText(now.space.takes), SizeText(free))); return false; }
        if (type === 1) count = 0;
        var stripeBytes = striped ? Math.round(stripe * 1024) : 0;
        var fsType = Field(form, 'fs');
        var active = Checked(form, 'active');
        var minorText = Field(form, 'minor').trim();
        var minor = minorText === '' ? 0 : Number2(minorText);
        if (minorText !== '' && !(minor >= 0 && minor % 1 === 0 && minor <= 1048575)) { say(GetMessage('badnumber')); return false; }
        if (minorText !== '' && usedMinors.indexOf(minor) >= 0) { say(GetMessage('minorused')); return false; }
        var body = '{' + [NameRecord(group.name, 124), NameRecord(name, 124), Math.round(now.mib * 1048576), type,
                          active, 0, Checked(form, 'ro'), active, minorText === '' ? 0 : 1, minor, 256,
                          '{' + (type === 2 ? stripeBytes + ',' + count : '0,0') + '}',
                          '{' + (type === 3 ? '0,0,0,' + count : '0,0,0,0') + '}',
                          '{' + (type === 4 || type === 7 ? stripeBytes + ',0,0,0,' + count : '0,0,0,0,0') + '}',
                          '{' + (type === 5 ? count + ',0,' + stripeBytes + ',0,0,0' : '0,0,0,0,0,0') + '}',
                          '{' + (type === 6 ? count + ',0,' + stripeBytes + ',0,0,0' : '0,0,0,0,0,0') + '}',
                          '{0}', '{{0},0}', UnitList(TagsText(Field(form, 'tags'))), '[]', '[]', 0, '[]', group.seqno,
                          IdRecord(''), IdRecord(group.id)].join(',') + '}';
        var path = '/dev/' + group.name + '/' + name;
        var op = { method: '_106', body: body, title: Format(GetMessage('op-createlv'), group.name + '/' + name) };
        if (fsType !== '') op.after = function () { return FormatOperations(path, fsType); };
        Allowed(function () { RunOperations([op]); });
        return true;
    }, 560);
}

function NeedVolumes(options) {
    if (options.length) return true;
    ShowNotice(GetMessage('nothing'));
    return false;
}

// The volumes of lv's group that cannot stay without it, each after those that need it in turn: the
// snapshots of an origin (named by their copy-on-write volumes), the thin volumes of a pool, and the
// cache of a cached volume (or of a pool's hidden data), which lvm2 detaches alone. lvm2 removes
// them with it; the back end removes a volume only once none of them is left, so they are asked
// about together and removed first.
function VolumesNeeding(lv) {
    var out = [], seen = [lv];
    var named = function (name) { return lv.group.lvs.filter(function (v) { return v.name === name; })[0] || null; };
    var visit = function (volume) {
        var add = function (needs) {
            if (!needs || seen.indexOf(needs) >= 0) return;
            seen.push(needs);
            visit(needs);
            out.push(needs);
        };
        volume.group.lvs.forEach(function (other) {
            other.segments.forEach(function (seg) {
                if (seg.kind === 'snapshot' && seg.origin === volume.name) add(named(seg.cow));
                else if (seg.type === 17 && seg.pool === volume.name) add(other);
            });
        });
        volume.segments.forEach(function (seg) {
            if (seg.type === 16) add(named(seg.cache));
            // Hidden parts that go with it: what they need goes first too.
            [seg.cacheOrigin, seg.poolData].forEach(function (name) {
                var part = name ? named(name) : null;
                if (!part || seen.indexOf(part) >= 0) return;
                seen.push(part);
                visit(part);
            });
        });
    };
    visit(lv);
    return out;
}

// The snapshot records naming lv as their copy-on-write volume (the page lists them as volumes):
// lvm2 removes them with it.
function SnapshotRecords(lv) {
    return lv.group.lvs.filter(function (other) {
        return other.segments.some(function (seg) { return seg.kind === 'snapshot' && seg.cow === lv.name; });
    });
}

function DeleteLVWizard() {
    var options = VolumeOptions();
    if (!NeedVolumes(options)) return;
    FormDialog(GetMessage('lv-delete'), [Row(GetMessage('volume'), Choices('lv', options.map(function (o, i) { return { label: o.label, checked: i === SelectedVolume(options) && g_App.selected && g_App.selected.lv }; })))],
        function (form, say, close) {
            var chosen = Chosen(form, 'lv', options).map(function (o) { return o.lv; });
            if (chosen.length === 0) { say(GetMessage('choose')); return false; }
            // In the order they are removed: what needs a volume goes before it.
            var order = [], added = [];
            chosen.forEach(function (lv) {
                VolumesNeeding(lv).concat([lv]).forEach(function (v) {
                    if (order.indexOf(v) >= 0) return;
                    order.push(v);
                    if (chosen.indexOf(v) < 0) added.push(v);
                });
            });
            // Named, not sent: each goes with the volume it records.
            order.forEach(function (lv) {
                SnapshotRecords(lv).forEach(function (record) {
                    if (chosen.indexOf(record) < 0 && added.indexOf(record) < 0) added.push(record);
                });
            });
            var label = function (lv) { return lv.group.name + '/' + lv.name; };
            var all = chosen.concat(added).map(label).join(', ');
            var question = added.length ? Format(GetMessage('sure-deletelv-with'), all, added.map(label).join(', '))
                                        : Format(GetMessage('sure-deletelv'), all);
            Confirm(question, function () {
                close();
                Allowed(function () {
                    RunOperations(order.map(function (lv) {
                        return { method: '_107', body: '{' + [NameRecord(lv.group.name), NameRecord(lv.name), '[]', 0, '[]', lv.group.seqno, IdRecord(lv.id)].join(',') + '}',
                                 title: Format(GetMessage('op-deletelv'), label(lv)) };
                    }));
                });
            });
            return false;
        });
}

function RenameLVWizard() {
    var options = VolumeOptions();
    if (!NeedVolumes(options)) return;
    FormDialog(GetMessage('lv-rename'), [Row(GetMessage('volume'), Select('lv', options, SelectedVolume(options))), Row(GetMessage('newname'), Input('name'))],
        function (form, say) {
            var lv = options[Number(Field(form, 'lv'))].lv;
            var name = Field(form, 'name').trim();
            var problem = NameProblem(name, VolumeNames(lv.group), lv.name, NameRule(lv.group, true));
            if (problem) { say(problem); return false; }
            var body = '{' + [NameRecord(lv.group.name), NameRecord(lv.name), NameRecord(name), '[]', 0, '[]', lv.group.seqno, IdRecord(lv.id)].join(',') + '}';
            Allowed(function () { RunOperations([{ method: '_113', body: body, title: Format(GetMessage('op-renamelv'), lv.group.name + '/' + lv.name) }]); });
            return true;
        });
}

function ChangeLVWizard() {
    var options = VolumeOptions();
    if (!NeedVolumes(options)) return;
    var volumeSelect = Select('lv', options, SelectedVolume(options)), sizeInput = Input('size');
    var hint = El('p', { 'class': 'hint', id: 'lv-resize-hint' });
    var update = function () {
        var lv = options[Number(volumeSelect.value)].lv;
        var mib = Number2(sizeInput.value);
        var space = mib > 0 ? VolumeSpace(lv.group, mib * 1048576, 1, 1) : null;
        hint.textContent = space ? Format(GetMessage('resizehint'), SizeText(space.bytes), space.extents, SizeText(space.extent), SizeText(AllocatableBytes(lv.group))) : '';
    };
    [volumeSelect, sizeInput].forEach(function (node) { node.addEventListener('input', update); node.addEventListener('change', update); });
    FormDialog(GetMessage('lv-change'), [
        Row(GetMessage('volume'), volumeSelect),
        Row(GetMessage('newsize'), sizeInput),
        hint,
        Row(GetMessage('addtags'), Input('add')),
        Row(GetMessage('removetags'), Input('remove'))
    ], function (form, say, close) {
        var lv = options[Number(Field(form, 'lv'))].lv;
        var size = Field(form, 'size').trim();
        var mib = size ? Number2(size) : 0;
        if (size && !(mib > 0)) { say(GetMessage('badsize')); return false; }
        // The request carries the bytes of the whole extents the hint shows, so that the volume gets
        // exactly that size.
        var bytes = 0;
        if (size) {
            var space = VolumeSpace(lv.group, mib * 1048576, 1, 1);
            bytes = space.bytes;
            var free = AllocatableBytes(lv.group);
            if (space.bytes === lv.bytes) size = '';
            else if (space.bytes - lv.bytes > free) {
                say(Format(GetMessage('toolarge'), SizeText(space.bytes - lv.bytes), SizeText(free)));
                return false;
            }
        }
        var add = TagsText(Field(form, 'add')), remove = TagsText(Field(form, 'remove'));
        var mask = (size ? 0x0004 : 0) | (add ? 0x0010 : 0) | (remove ? 0x0020 : 0);
        if (!mask) { say(GetMessage('nochange')); return false; }
        // The size shown last: the back end resizes only while the volume still has it, from it.
        var body = '{' + [mask, 0, 0, 0, 0, '[]', '[]', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                          size ? bytes : 0, 0, 0, 0, NameRecord(lv.group.name), NameRecord(lv.name),
                          UnitList(add), UnitList(remove), '[]', '[]', 0, '[]', size ? lv.bytes : 0, lv.group.seqno, IdRecord(lv.id)].join(',') + '}';
        var run = function () {
            Allowed(function () { RunOperations([{ method: '_109', body: body, title: Format(GetMessage('op-changelv'), lv.group.name + '/' + lv.name) }]); });
        };
        if (!size || bytes > lv.bytes) { run(); return true; }
        // The tool runs without asking: a shrink is asked here, and Cancel goes back to the wizard.
        Confirm(Format(GetMessage('sure-shrink'), lv.group.name + '/' + lv.name, SizeText(lv.bytes), SizeText(bytes)), function () {
            close();
            run();
        });
        return false;
    });
}

// ---- the path dialog ("_11" in batches of 1000) ----

// The attribute bit the back end sets on a directory's entry.
var FILE_ATTRIBUTE_DIRECTORY = 0x0008;

function ListDirectory(path, reserved, done) {
    var entries = [];
    var ask = function (handle) {
        var body = '{' + Units(path, 256) + ',"' + handle + '",' + (reserved ? 1 : 0) + '",1000,' + Date.now() + '}';
        sendRequest('_11', body, null, function (context, reply) {
            if (reply[0] !== 0 || reply.length < 7) { done(reply[0], entries, reserved); return; }
            reserved = reply[2] ? 1 : 0;
            var filled = Math.min(reply[4] || 0, (reply[6] || []).length);
            for (var i = 0; i < filled; ++i) {
                var entry = reply[6][i];
                entries.push({ name: Codes(entry, 9, 260), folder: ((entry[0] || 0) & FILE_ATTRIBUTE_DIRECTORY) !== 0 });
            }
            if (filled >= 1000 && typeof reply[3] === 'string' && /^[0-9A-Fa-f]+$/.test(reply[3])) ask(reply[3]);
            else done(0, entries, reserved);
        }, true);
    };
    ask('0');
}

function JoinPath(dir, name) { return (dir.charAt(dir.length - 1) === '/' ? dir : dir + '/') + name; }

// A file view of the server's folders; onFile(path) when a file is picked.
function PathView(onFile) {
    var state = { dir: '/', reserved: 0 };
    var pathInput = El('input', { 'class': 'path-input', name: 'path', value: '/' });
    var listNode = El('ul', { 'class': 'file-list', id: 'file-list' });
    var status = El('p', { 'class': 'file-status' });
    var open = function (dir) {
        if (dir.charAt(dir.length - 1) !== '/') dir += '/';
        status.textContent = '...';
        // A path typed while the list was on its way is the user's and stays.
        var before = pathInput.value;
        var show = function (code, entries) {
            // 20: the path names a file, not a folder.
            if (code === 20) { status.textContent = Format(GetMessage('notfolder'), dir.replace(/\/+$/, '') || '/'); return; }
            if (code !== 0) { status.textContent = GetErrorMessage(code); return; }
            state.dir = dir;
            if (pathInput.value === before) pathInput.value = dir;
            listNode.textContent = '';
            entries.sort(function (a, b) { return (b.folder - a.folder) || (a.name < b.name ? -1 : a.name > b.name ? 1 : 0); });
            entries = entries.filter(function (e) { return e.name !== '.' && e.name !== '..' && e.name !== ''; });
            entries.forEach(function (e) {
                var icon = El('img', { src: e.folder ? 'images/folder.png' : 'images/file.png', alt: '' });
                var item = El('li', { 'class': e.folder ? 'folder' : 'file', title: e.name }, [icon, El('span', { 'class': 'file-name', text: e.name })]);
                item.addEventListener('click', function () {
                    listNode.querySelectorAll('.chosen').forEach(function (n) { n.classList.remove('chosen'); });
                    item.classList.add('chosen');
                    if (!e.folder) { pathInput.value = JoinPath(state.dir, e.name); if (onFile) onFile(pathInput.value); }
                });
                item.addEventListener('dblclick', function () { if (e.folder) open(JoinPath(state.dir, e.name)); });
                listNode.appendChild(item);
            });
            status.textContent = Format(GetMessage('filecount'), entries.length);
            status.setAttribute('data-count', String(entries.length));
        };
        ListDirectory(dir, state.reserved, function (code, entries, reserved) {
            state.reserved = reserved;
            if (code !== 0 || entries.length > 0) { show(code, entries); return; }
            // The listing of a missing folder is as empty as an empty one's: ask whether it is there.
            sendRequest('_19', '[' + Units(dir, 256) + ']', null, function (context, reply) {
                if (reply[0] === 0 && reply[1] === 2) show(0, entries);
                else status.textContent = reply[0] === 0 ? Format(GetMessage('nofolder'), dir) : GetErrorMessage(reply[0]);
            }, true);
        });
    };
    var up = El('button', { type: 'button', 'class': 'btn small', text: GetMessage('up') });
    up.addEventListener('click', function () {
        var trimmed = state.dir.replace(/\/+$/, '');
        open(trimmed.slice(0, trimmed.lastIndexOf('/') + 1) || '/');
    });
    var go = El('button', { type: 'button', 'class': 'btn small', text: GetMessage('open') });
    go.addEventListener('click', function () { open(pathInput.value); });
    pathInput.addEventListener('keydown', function (e) { if (e.key === 'Enter') { e.preventDefault(); open(pathInput.value); } });
    var node = El('div', { 'class': 'path-view' }, [El('div', { 'class': 'path-bar' }, [up, pathInput, go]), listNode, status]);
    open('/');
    return { node: node, input: pathInput, open: open };
}

function BackupVGWizard() {
    var modeRow = Select('mode', [{ value: 1, label: GetMessage('backup') }, { value: 0, label: GetMessage('restore') }], 1);
    var refused = [];
    var groupRow = Select('vg', GroupOptions(refused), SelectedGroup());
    var notOffered = NotOfferedRow(refused);
    var inFile = El('p', { 'class': 'file-groups', id: 'file-groups' });
    // The group that a backup file holds, for restore; done(name, volumes) when the file is one,
    // with the logical volumes it holds ({ name, id, bytes }).
    var analyse = function (path, done) {
        sendRequest('_17', '{' + Units(path, 256) + '}', null, function (context, reply) {
            var name = reply[0] === 0 && Array.isArray(reply[1]) ? Chars(reply[1][VG.Name]) : '';
            inFile.textContent = name ? GetMessage('groupsinfile') + ': ' + name : GetErrorMessage(reply[0] || 11);
            var volumes = (Array.isArray(reply[3]) ? reply[3] : []).map(function (lvTotal) {
                var base = Array.isArray(lvTotal) && Array.isArray(lvTotal[0]) && Array.isArray(lvTotal[0][0]) ? lvTotal[0][0] : [];
                return { name: Chars(base[LV.Name]), id: Chars(base[LV.ID]), bytes: base[LV.Bytes] || 0 };
            });
            if (name && done) done(name, volumes);
        }, true);
    };
    var view = PathView(function (path) { if (modeRow.value === '0') analyse(path); });
    var groupLabel = Row(GetMessage('group'), groupRow);
    modeRow.addEventListener('change', function () {
        groupLabel.hidden = modeRow.value === '0';
        notOffered.show(modeRow.value === '0' ? [] : refused);
        inFile.textContent = '';
    });
    FormDialog(GetMessage('vg-backup'), [Row('', modeRow), groupLabel, notOffered.row, view.node, inFile], function (form, say, close) {
        var path = view.input.value.trim();
        if (path === '' || path.charAt(path.length - 1) === '/') { say(GetMessage('nofile')); return false; }
        // The wizard stays open under each question: its Cancel goes back to the path.
        if (modeRow.value === '0') {
            analyse(path, function (name, volumes) {
                // What the restore does to the group's volumes as shown, by id, is named in the question:
                // those the file does not hold go, those it holds smaller shrink, and those of the file
                // the group does not hold come back.
                var current = g_Model.groups.filter(function (g) { return g.name === name; })[0];
                var now = current ? current.lvs.filter(function (lv) { return lv.top === lv.name; }) : [];
                var filed = volumes.filter(function (v) { return v.name !== '' && TopVolumeName(v.name) === v.name; });
                var fileOf = function (lv) { return filed.filter(function (v) { return v.id === lv.id; })[0]; };
                var lost = now.filter(function (lv) { return !fileOf(lv); }).map(function (lv) { return lv.name; });
                var shrunk = now.filter(function (lv) { var v = fileOf(lv); return v && v.bytes < lv.bytes; }).map(function (lv) {
                    return Format(GetMessage('fromto'), lv.name, SizeText(lv.bytes), SizeText(fileOf(lv).bytes));
                });
                var back = filed.filter(function (v) { return !now.some(function (lv) { return lv.id === v.id; }); })
                    .map(function (v) { return v.name; });
                var question = lost.length ? Format(GetMessage('restorelost'), name, path, lost.join(', ')) : Format(GetMessage('restorealarm'), name, path);
                if (shrunk.length) question += Format(GetMessage('restoreshrink'), shrunk.join(', '));
                if (back.length) question += Format(GetMessage('restoreback'), back.join(', '));
                Confirm(question, function () {
                    close();
                    // A group the page does not show names no number (0 is one a group may have) and no
                    // volumes. One it shows names the number and every volume it holds, hidden ones too,
                    // with its size as shown: the restore runs only while the group holds each of them,
                    // no larger, and no other.
                    var shown = current ? ',' + current.seqno + ',[' + current.lvs.map(function (lv) {
                        return '{' + IdRecord(lv.id) + ',' + lv.bytes + '}';
                    }).join(',') + ']' : '';
                    RunOperations([{ method: '_111', body: '{0,' + NameRecord(name) + ',' + Units(path, 256) + shown + '}', title: Format(GetMessage('op-restorevg'), name) }]);
                });
            });
            return false;
        }
        if (!NeedGroups()) return false;
        var group = g_Model.groups[Number(groupRow.value)];
        var folder = path.slice(0, path.lastIndexOf('/') + 1);
        var run = function () {
            close();
            RunOperations([{
                method: '_111', body: '{1,' + NameRecord(group.name) + ',' + Units(path, 256) + ',' + group.seqno + ',[],' + IdRecord(group.id) + '}', title: Format(GetMessage('op-backupvg'), group.name),
                failText: function (code) { return code === 2 || code === 3 ? Format(GetMessage('nofolder'), folder) : ''; }
            }]);
        };
        sendRequest('_19', '[' + Units(path, 256) + ']', null, function (context, reply) {
            if (reply[0] === 0 && reply[1] === 2) { say(GetMessage('nofile')); return; }
            if (reply[0] === 0 && reply[1] === 1) Confirm(GetMessage('fileoverflow'), run);
            else run();
        }, true);
        return false;
    }, 620);
}

// ---- settings ----

// The server opens its new port within a second or two; the page goes there once it answers.
function GoWhenListening(target, tries) {
    document.getElementById('frame').hidden = true;
    document.getElementById('waiting').hidden = false;
    var go = function () { window.location.href = target; };
    if (!window.fetch || tries <= 0) { setTimeout(go, 2000); return; }
    fetch(target.replace(/index\.html$/, 'login.html'), { mode: 'no-cors', credentials: 'omit', cache: 'no-store' })
        .then(go, function () { setTimeout(function () { GoWhenListening(target, tries - 1); }, 500); });
}

// The port this page reached the server on: the one it listens on now. The page data can be up to
// 15 seconds older than a move.
function CurrentPort() {
    var port = Number(window.location.port);
    if (port > 0) return port;
    if (window.location.protocol === 'https:') return 443;
    return window.location.protocol === 'http:' ? 80 : g_Model.port;
}

function ChangePortDialog() {
    var current = CurrentPort();
    var index = FormDialog(GetMessage('chgport'), [Row(GetMessage('port'), Input('port', current))], function (form, say) {
        var text = Field(form, 'port').trim();
        if (text === '' || !/^\d+$/.test(text) || Number(text) > 65535 || Number(text) === 0) { say(GetMessage('badport')); return false; }
        if (Number(text) === current) { say(Format(GetMessage('sameport'), current)); return false; }
        sendRequest('chgport', String(Number(text)), null, function (context, reply) {
            if (reply[0] !== 0) { say(GetErrorMessage(reply[0])); return; }
            var target = Array.isArray(reply[1]) ? Unicode16ToString(reply[1]) : '';
            layer.close(index);
            ShowNotice(GetMessage('portchanged'), function () {
                if (/^https?:\/\/[A-Za-z0-9.:\[\]-]+\/index\.html$/.test(target)) GoWhenListening(target, 20);
                else window.location.reload();
            });
        }, true);
        return false;
    });
}

function ChangePasswordDialog() {
    FormDialog(GetMessage('chgpass'), [
        Row(GetMessage('oldpass'), Input('old', '', 'password')),
        Row(GetMessage('newpass'), Input('new', '', 'password')),
        Row(GetMessage('newpass2'), Input('new2', '', 'password'))
    ], function (form, say) {
        var oldPass = Field(form, 'old'), newPass = Field(form, 'new'), again = Field(form, 'new2');
        if (newPass !== again) { say(GetMessage('newpassnotmatch')); return false; }
        if (newPass === '') { say(GetMessage('nonewpass')); return false; }
        if (oldPass === '') { say(GetMessage('nooldpass')); return false; }
        if (newPass === oldPass) { say(GetMessage('equpass')); return false; }
        // Escaped whole, so "&" and "%" reach the server as typed.
        sendRequest('chgpass', 'old=' + encodeURIComponent(oldPass) + '&new=' + encodeURIComponent(newPass), null, function (context, reply) {
            if (reply[0] === 0) { ShowNotice(GetMessage('passchanged'), Logout); return; }
            // 87: the old password is wrong; 86: the session has ended.
            say(reply[0] === 87 ? GetMessage('oldpassbad') : GetErrorMessage(reply[0]));
        }, true);
        return false;
    });
}

// The forms the server's address filter reads: each part "*", "*" before or after one digit or
// "?", or one to three digits and "?" (the third may be "*"), at most 255 with "?" and "*" as 0.
function IsAddressPattern(text) {
    var parts = text.split('.');
    return parts.length === 4 && parts.every(function (p) {
        if (p === '*' || /^(\*[0-9?]|[0-9?]\*)$/.test(p)) return true;
        return /^([0-9?]{1,3}|[0-9?]{2}\*)$/.test(p) && Number(p.replace(/[?*]/g, '0')) <= 255;
    });
}

function AddressDialog() {
    var lists = [g_Model.enableIPs.slice(), g_Model.refuseIPs.slice()];
    var message = El('p', { 'class': 'dlg-msg', role: 'alert' });
    var say = function (text, ok) { SayIn(message, text, ok); };
    var columns = [0, 1].map(function (which) {
        var select = El('select', { size: 8, 'class': 'ip-list', id: 'ip-list-' + which });
        var input = El('input', { 'class': 'ip-input', id: 'ip-input-' + which });
        var fill = function () {
            select.textContent = '';
            lists[which].forEach(function (ip, i) { select.appendChild(El('option', { value: String(i), text: ip })); });
        };
        select.addEventListener('change', function () { input.value = lists[which][Number(select.value)] || ''; });
        var send = function (ip, method, position, after) {
            say('');
            sendRequest('ip', ip + ',' + method + ',' + position + ',' + which, null, function (context, reply) {
                // 5 naming an address: the change would shut out this page's own address; nothing was written.
                var own = reply[0] === 5 && Array.isArray(reply[1]) ? Unicode16ToString(reply[1]) : '';
                if (reply[0] !== 0) { say(own ? Format(GetMessage('ipselflocked'), own) : GetErrorMessage(reply[0])); return; }
                after();
                fill();
                say(GetMessage('ipmodify'), true);
            }, true);
        };
        var valid = function (ip) {
            return IsAddressPattern(ip) && lists[0].indexOf(ip) < 0 && lists[1].indexOf(ip) < 0;
        };
        var add = El('button', { type: 'button', 'class': 'btn small', id: 'ip-add-' + which, text: GetMessage('add') });
        add.addEventListener('click', function () {
            var ip = input.value.trim();
            if (!valid(ip)) { say(GetMessage('badip')); return; }
            send(ip, 1, lists[which].length, function () { lists[which].push(ip); });
        });
        var change = El('button', { type: 'button', 'class': 'btn small', id: 'ip-change-' + which, text: GetMessage('change') });
        change.addEventListener('click', function () {
            var i = select.selectedIndex, ip = input.value.trim();
            if (i < 0) { say(GetMessage('choose')); return; }
            if (!valid(ip)) { say(GetMessage('badip')); return; }
            send(ip, 0, i, function () { lists[which][i] = ip; });
        });
        var remove = El('button', { type: 'button', 'class': 'btn small', id: 'ip-remove-' + which, text: GetMessage('remove') });
        remove.addEventListener('click', function () {
            var i = select.selectedIndex;
            if (i < 0) { say(GetMessage('choose')); return; }
            send('0.0.0.0', 2, i, function () { lists[which].splice(i, 1); });
        });
        fill();
        return El('div', { 'class': 'ip-column' }, [El('div', { 'class': 'row-label', text: GetMessage(which ? 'refuselist' : 'enablelist') }), select,
                                                    Row(GetMessage('address'), input), El('div', { 'class': 'dlg-buttons' }, [add, change, remove])]);
    });
    OpenLayer({
        type: 1, title: EscapeHtml(GetMessage('ipset')), content: (El('div', { 'class': 'dlg ip-dialog', id: 'ip-dialog' }, [El('div', { 'class': 'ip-columns' }, columns), message])),
        area: ['620px', 'auto'], btn: [EscapeHtml(GetMessage('close'))], end: ReloadWithNewState
    });
}

// The disks the server finds now: ten first, then the rest in one more request.
function EnumerateDisks(done) {
    var names = [];
    var take = function (reply) {
        var filled = Math.min(reply[2] || 0, (reply[4] || []).length);
        for (var i = 0; i < filled; ++i) names.push(Codes(reply[4][i], DISK.Name, 64));
    };
    sendRequest('_22', '{0,10}', null, function (context, reply) {
        if (reply[0] !== 0) { done(reply[0], names); return; }
        take(reply);
        var total = Math.min(reply[3] || 0, 65535);
        if (total <= 10) { done(0, names); return; }
        sendRequest('_22', '{10,' + (total - 10) + '}', null, function (c, rest) {
            if (rest[0] === 0) take(rest);
            done(rest[0], names);
        }, true);
    }, true);
}

function AttachedDevicesDialog() {
    var devices = g_Model.attached.slice();
    var message = El('p', { 'class': 'dlg-msg', role: 'alert' });
    var select = El('select', { size: 8, 'class': 'ip-list', id: 'device-list' });
    var input = El('input', { 'class': 'ip-input', id: 'device-input' });
    var fill = function () {
        select.textContent = '';
        devices.forEach(function (d, i) { select.appendChild(El('option', { value: String(i), text: d })); });
    };
    select.addEventListener('change', function () { input.value = devices[Number(select.value)] || ''; });
    var say = function (text, ok) { SayIn(message, text, ok); };
    // The server attaches only a whole disk that is neither listed nor shown yet, by its path or by
    // the device it leads to; it says which case a refusal is, and names the disk a partition
    // belongs to or the one the path repeats.
    var refusals = { 2: 'devicemissing', 50: 'devicenotblock', 80: 'devicesame' };
    var refusal = function (code, path, named) {
        if (code === 50 && named) return Format(GetMessage('devicepartition'), path, named);
        if (code === 80 && named) return Format(GetMessage(named === path ? 'devicelisted' : 'deviceshown'), path, named);
        return refusals[code] ? Format(GetMessage(refusals[code]), path) : GetErrorMessage(code);
    };
    var send = function (body, path, done, after) {
        say('');
        sendRequest('attachdevice', body, null, function (context, reply) {
            var named = Array.isArray(reply[1]) ? Unicode16ToString(reply[1]) : '';
            if (reply[0] !== 0) { say(refusal(reply[0], path, named)); return; }
            after();
            fill();
            say(Format(GetMessage(done), path), true);
        }, true);
    };
    // A path to ask the server about: absolute, one line, and not in the list (but at `except`).
    var problem = function (path, except) {
        if (!/^\/[^,\r\n#\u0000]*$/.test(path)) return GetMessage('badpath');
        var at = devices.indexOf(path);
        return at >= 0 && at !== except ? Format(GetMessage('devicelisted'), path) : '';
    };
    var buttons = [['add', function () {
        var path = input.value.trim(), why = problem(path, -1);
        if (why) { say(why); return; }
        send('-1,1,' + path, path, 'deviceadded', function () { devices.push(path); input.value = ''; });
    }], ['change', function () {
        var i = select.selectedIndex, path = input.value.trim();
        if (i < 0) { say(GetMessage('choose')); return; }
        var why = problem(path, i);
        if (why) { say(why); return; }
        send(i + ',0,' + path, path, 'devicechanged', function () { devices[i] = path; });
    }], ['remove', function () {
        var i = select.selectedIndex;
        if (i < 0) { say(GetMessage('choose')); return; }
        var path = devices[i];
        send(i + ',2,-', path, 'deviceremoved', function () { devices.splice(i, 1); input.value = ''; });
    }]].map(function (pair) {
        var b = El('button', { type: 'button', 'class': 'btn small', id: 'device-' + pair[0], text: GetMessage(pair[0]) });
        b.addEventListener('click', pair[1]);
        return b;
    });
    fill();
    var found = El('ul', { 'class': 'disk-list', id: 'disk-list' });
    EnumerateDisks(function (code, names) {
        names.forEach(function (name) { found.appendChild(El('li', { text: name })); });
        // 30: the server filled no disk.
        if (names.length === 0) found.appendChild(El('li', { text: code === 0 || code === 30 ? GetMessage('nomoredisks') : GetErrorMessage(code) }));
    });
    OpenLayer({
        type: 1, title: EscapeHtml(GetMessage('attached')),
        content: (El('div', { 'class': 'dlg', id: 'device-dialog' }, [select, Row(GetMessage('devicepath'), input), El('div', { 'class': 'dlg-buttons' }, buttons), message,
                                                                      El('div', { 'class': 'row-label', text: GetMessage('founddisks') }), found])),
        area: ['480px', 'auto'], btn: [EscapeHtml(GetMessage('close'))], end: ReloadWithNewState
    });
}

function ToggleBackup(item) {
    sendRequest('trigglebackup', '', null, function (context, reply) {
        if (reply[0] !== 0) { ShowNotice(GetErrorMessage(reply[0])); return; }
        g_Model.backup = Array.isArray(reply[1]) && Unicode16ToString(reply[1]) === '1' ? 1 : 0;
        item.checked = g_Model.backup === 1;
    }, true);
}

function ChangeLanguage(word) {
    sendRequest('_115', word, null, function (context, reply) {
        if (reply[0] !== 0) { ShowNotice(GetErrorMessage(reply[0])); return; }
        g_CurCharSet = word;
        window.location.reload();
    }, true);
}

// ---- about ----

// The update list: entries [name, text, major, minor, step] newer than the running version.
function NewerUpdates() {
    var list;
    try { list = JSON.parse(typeof up === 'string' ? up : ''); } catch (e) { return []; }
    if (!Array.isArray(list)) return [];
    var v = g_Model.version;
    var out = [];
    var walk = function (entries) {
        entries.forEach(function (e) {
            if (!Array.isArray(e)) return;
            if (e.length >= 5 && typeof e[2] === 'number' && typeof e[3] === 'number' && typeof e[4] === 'number') {
                var newer = e[2] !== v[0] ? e[2] > v[0] : e[3] !== v[1] ? e[3] > v[1] : e[4] > v[2];
                if (newer) out.push(String(e[0]) + ' ' + String(e[1]) + ' ' + Roman(e[2]) + ' Mod ' + e[3] + ' Step ' + e[4]);
            } else {
                walk(e);
            }
        });
    };
    walk(list);
    return out;
}

function AboutDialog() {
    var v = g_Model.version;
    var updates = NewerUpdates();
    var body = El('div', { 'class': 'dlg about', id: 'about-dialog' }, [
        El('img', { src: 'images/about.png', alt: '', 'class': 'about-image' }),
        El('h3', { text: TitleText() }),
        El('p', { text: GetMessage('version') + ' ' + v.join('.') + ' (MK' + Roman(v[0] || 0) + ')' }),
        El('p', { text: GetMessage('lvmversion') + ' ' + (g_Model.lvmVersion || '-') }),
        El('h4', { text: GetMessage('updates') }),
        El('ul', { 'class': 'updates' }, updates.length ? updates.map(function (u) { return El('li', { text: u }); })
                                                       : [El('li', { text: GetMessage(UpdateCheckOn() ? 'noupdate' : 'updateoff') })])
    ]);
    OpenLayer({ type: 1, title: EscapeHtml(GetMessage('about')), content: (body), area: ['440px', 'auto'], btn: [EscapeHtml(GetMessage('ok'))] });
}

// ---- the page ----

function Logout(event) {
    if (event && event.preventDefault) event.preventDefault();
    sendRequest('logout', '', null, function (context, reply) {
        var target = reply.length >= 2 && Array.isArray(reply[1]) ? Unicode16ToString(reply[1]) : '/login.html';
        window.g_LoggedOut = true;
        window.location.href = LocalTarget(target, '/login.html');
    }, true);
}

// One product name wherever it shows (the login page has the same); the version is in About.
function TitleText() { return GetMessage('product'); }

// The page data's update list text is empty when no update server is set.
function UpdateCheckOn() { return typeof up === 'string' && up !== ''; }

function MenuItem(id, key, action, icon) { return { id: id, label: GetMessage(key), action: action, icon: icon || '' }; }

// A storage wizard opens only when the page data allows the operations; otherwise the page says why.
function StorageItem(id, action, icon) {
    return MenuItem(id, id, function () { Allowed(action); }, icon);
}

function ActionItems() {
    return {
        pv: [StorageItem('pv-create', CreatePVWizard, 'images/add.png'), StorageItem('pv-destroy', DestroyPVWizard),
             StorageItem('pv-change', ChangePVWizard)],
        vg: [StorageItem('vg-create', CreateVGWizard, 'images/add.png'), StorageItem('vg-delete', DeleteVGWizard),
             StorageItem('vg-append', function () { ChangePVsWizard(true); }),
             StorageItem('vg-reduce', function () { ChangePVsWizard(false); }),
             StorageItem('vg-rename', RenameVGWizard), StorageItem('vg-change', ChangeVGWizard),
             StorageItem('vg-backup', BackupVGWizard)],
        lv: [StorageItem('lv-create', CreateLVWizard, 'images/add.png'), StorageItem('lv-delete', DeleteLVWizard),
             StorageItem('lv-rename', RenameLVWizard), StorageItem('lv-change', ChangeLVWizard)]
    };
}

function StartPage() {
    g_Model = BuildModel(window.info1, window.info2);
    var actions = ActionItems();
    var backupItem = MenuItem('menu-autobackup', 'autobackup', null);
    backupItem.checked = g_Model.backup !== 0;
    backupItem.action = function () { ToggleBackup(backupItem); };
    var languages = [];
    for (var lang in g_Strings) languages.push({ id: 'lang-' + lang, label: g_Strings[lang]['lang-name'], action: ChangeLanguage.bind(null, lang), checked: lang === g_CurCharSet });
    var menus = [
        { label: GetMessage('menu-file'), items: [MenuItem('menu-logout', 'logout', Logout, 'images/close.jpg'),
                                                  MenuItem('menu-refresh', 'refresh', function () { window.location.reload(); }, 'images/flush.jpg')] },
        { label: GetMessage('menu-action'), items: actions.pv.concat(actions.vg, actions.lv).map(function (item) { return $.extend({}, item, { id: 'menu-' + item.id }); }) },
        { label: GetMessage('menu-setting'), items: [MenuItem('menu-attached', 'attached', AttachedDevicesDialog), MenuItem('menu-chgpass', 'chgpass', ChangePasswordDialog),
                                                     MenuItem('menu-chgport', 'chgport', ChangePortDialog), MenuItem('menu-ipset', 'ipset', AddressDialog), backupItem].concat(languages) },
        // The support and home pages come from the update server: without one there are none.
        { label: GetMessage('menu-help'), items: (UpdateCheckOn() ? [
            MenuItem('menu-support', 'support', function () { window.open('/server/support.html', '_blank', 'noopener'); }),
            MenuItem('menu-home', 'home', function () { window.open('/server/index.html', '_blank', 'noopener'); })] : []).concat([
            MenuItem('menu-about', 'about', AboutDialog, 'images/about.png')]) }
    ];
    var legend = ['simple', 'stripe', 'mirror', 'raid', 'thin', 'cache', 'snapshot', 'partition', 'extended', 'whole', 'orphan', 'pvfree', 'noalloc', 'unread', 'free',
                  'bad'].map(function (kind) {
        return { kind: kind, label: GetMessage('kind-' + kind) };
    });
    document.getElementById('waiting').hidden = true;
    document.getElementById('frame').hidden = false;
    Vue.component('disk-section', { name: 'disk-section', props: ['section'], template: '#section-template' });
    g_App = new Vue({
        el: '#frame',
        data: {
            title: TitleText(), menus: menus, legend: legend, disks: [], selected: null, noDisks: GetMessage('nodisk'), logoutText: GetMessage('logout'),
            metaMark: GetMessage('meta-mark'), metaLabel: GetMessage('kind-meta'), metaTitle: GetMessage('meta-title'),
            scenario: window.scenario ? GetMessage('scenario-' + window.scenario) : '',
            navGroups: [{ label: GetMessage('pv-op'), items: actions.pv }, { label: GetMessage('vg-op'), items: actions.vg },
                        { label: GetMessage('lv-op'), items: actions.lv }]
        },
        methods: {
            Run: function (item) { if (item.action) item.action(); },
            Select: function (section) { this.selected = section; },
            Logout: Logout
        }
    });
    // Laid out again whenever the bars' room changes: a window resize, or a scrollbar that appears
    // once the disks are drawn.
    var laidOut = 0;
    var layout = function () {
        laidOut = BarWidth();
        g_App.disks = BuildDisks(g_Model);
    };
    g_App.$nextTick(layout);
    var resized = null;
    var relayout = function () {
        clearTimeout(resized);
        resized = setTimeout(function () { if (BarWidth() !== laidOut) layout(); }, 50);
    };
    window.addEventListener('resize', relayout);
    if (window.ResizeObserver) new ResizeObserver(relayout).observe(document.getElementById('main'));
}

window.addEventListener('beforeunload', function () {
    document.getElementById('frame').hidden = true;
    document.getElementById('waiting').hidden = false;
});

// A page the browser kept and shows again (Back) holds the data of when it was left and waits for
// a load that never comes: after a log out it goes to the login page, otherwise it is loaded anew.
window.addEventListener('pageshow', function (event) {
    if (!event.persisted) return;
    if (window.g_LoggedOut) window.location.replace('/login.html');
    else window.location.reload();
});

document.addEventListener('DOMContentLoaded', function () {
    ApplyMessages();
    StartPage();
});
