// Index page: the frame, the title and the session's menu; the storage views build on it.
var g_CurCharSet = window.g_CurCharSet || 'en';

var g_Strings = {
    en: {
        'lang-name': 'English',
        'badid': 'Unknown string id ',
        'detecting': 'System detecting ... ',
        'logout': 'Log Out'
    }
};

function GetMessage(key) {
    var table = g_Strings[g_CurCharSet];
    if (!table) {
        for (var lang in g_Strings) { table = g_Strings[lang]; break; }
    }
    if (Object.prototype.hasOwnProperty.call(table, key)) return table[key];
    return table['badid'] + key;
}

function Unicode16ToString(codes) {
    var text = '';
    for (var i = 0; i < codes.length && codes[i] !== 0; ++i) text += String.fromCharCode(codes[i]);
    return text;
}

// Replies are bracketed lists of numbers and texts; they are parsed, never run as code.
function evalFunc(text) {
    try {
        return JSON.parse(text);
    } catch (e) {
        return [-1];
    }
}

// POST to "/" + method; the parsed reply goes to the callback with the context, [-1] on failure.
function sendRequest(method, body, context, callback, async) {
    var xhr = new XMLHttpRequest();
    xhr.open('POST', '/' + method, async === true);
    xhr.setRequestHeader('Content-Type', 'text/plain;charset=UTF-8');
    var done = function () {
        var reply = xhr.status === 200 ? evalFunc(xhr.responseText) : [-1];
        if (!Array.isArray(reply)) reply = [-1];
        callback(context, reply);
    };
    if (async === true) {
        xhr.onload = done;
        xhr.onerror = function () { callback(context, [-1]); };
    }
    try {
        xhr.send(body);
    } catch (e) {
        callback(context, [-1]);
        return;
    }
    if (async !== true) done();
}

function GoTo(target) {
    // Only a page of this server.
    if (target.charAt(0) !== '/' || target.charAt(1) === '/') target = '/login.html';
    window.location.href = target;
}

function Logout(event) {
    if (event) event.preventDefault();
    sendRequest('logout', '', null, function (context, reply) {
        GoTo(reply.length >= 2 && Array.isArray(reply[1]) ? Unicode16ToString(reply[1]) : '/login.html');
    }, true);
}

document.addEventListener('DOMContentLoaded', function () {
    var nodes = document.querySelectorAll('[data-msg]');
    for (var i = 0; i < nodes.length; ++i) nodes[i].textContent = GetMessage(nodes[i].getAttribute('data-msg'));
    document.getElementById('logout').addEventListener('click', Logout);
    document.getElementById('waiting').hidden = true;
    document.getElementById('frame').hidden = false;
});

window.addEventListener('beforeunload', function () {
    document.getElementById('frame').hidden = true;
    document.getElementById('waiting').hidden = false;
});
