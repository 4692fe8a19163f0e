// Index page: the frame, the title and the session's menu; the storage views build on it.
// The shared piece (messages, transport, targets) comes first.
var g_Strings = {
    en: {
        'lang-name': 'English',
        'badid': 'Unknown string id ',
        'detecting': 'System detecting ... ',
        'logout': 'Log Out'
    }
};

function Logout(event) {
    if (event) event.preventDefault();
    sendRequest('logout', '', null, function (context, reply) {
        var target = reply.length >= 2 && Array.isArray(reply[1]) ? Unicode16ToString(reply[1]) : '/login.html';
        window.location.href = LocalTarget(target, '/login.html');
    }, true);
}

document.addEventListener('DOMContentLoaded', function () {
    ApplyMessages();
    document.getElementById('logout').addEventListener('click', Logout);
    document.getElementById('waiting').hidden = true;
    document.getElementById('frame').hidden = false;
});
