// Login page: posts "login" and goes where the reply says.
var g_CurCharSet = window.g_CurCharSet || 'en';

var g_Strings = {
    en: {
        'lang-name': 'English',
        'badid': 'Unknown string id ',
        'account': 'Account',
        'password': 'Password',
        'login': 'Log In',
        'detecting': 'System detecting ... ',
        'noid': 'Please enter the account name.',
        'nopass': 'Please enter the password.',
        'unknown': 'Unknown error'
    }
};

var g_ErrorStrings = {
    'e-1': 'Unknown error, please retry',
    'e2': 'Target not found!',
    'e5': 'Access denied, please check if this object was used by other object or run Orbisk with root privilege!',
    'e11': 'Cannot get configure data, please check if the data was broken.',
    'e30': 'Read disk fail.',
    'e86': 'Account/Password not match, please retry',
    'e87': 'Invalid Parameter.',
    'e8524': 'Can not connect to server, please check your networks status'
};

function GetMessage(key) {
    var table = g_Strings[g_CurCharSet];
    if (!table) {
        for (var lang in g_Strings) { table = g_Strings[lang]; break; }
    }
    if (Object.prototype.hasOwnProperty.call(table, key)) return table[key];
    return table['badid'] + key;
}

function GetErrorMessage(code) {
    var key = 'e' + code;
    if (Object.prototype.hasOwnProperty.call(g_ErrorStrings, key)) return g_ErrorStrings[key];
    return 'Error code ' + code;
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

function ShowMessage(text) {
    document.getElementById('message').textContent = text;
}

function OnLoginReply(context, reply) {
    if (!reply || reply.length < 2) {
        ShowMessage(GetMessage('unknown'));
        return;
    }
    if (reply[0] !== 0) {
        ShowMessage(GetErrorMessage(reply[0]));
        return;
    }
    document.getElementById('login').hidden = true;
    document.getElementById('waiting').hidden = false;
    var target = Unicode16ToString(reply[1]);
    // Only a page of this server.
    if (target.charAt(0) !== '/' || target.charAt(1) === '/') target = '/index.html';
    window.location.href = target;
}

function Login(event) {
    if (event) event.preventDefault();
    var name = document.getElementById('account').value;
    var pass = document.getElementById('password').value;
    if (pass === '') { ShowMessage(GetMessage('nopass')); return; }
    if (name === '') { ShowMessage(GetMessage('noid')); return; }
    ShowMessage('');
    // Escaped whole, so "&" and "%" reach the server as typed.
    var body = 'id=' + encodeURIComponent(name) + '&pass=' + encodeURIComponent(pass);
    sendRequest('login', body, null, OnLoginReply, true);
}

document.addEventListener('DOMContentLoaded', function () {
    var nodes = document.querySelectorAll('[data-msg]');
    for (var i = 0; i < nodes.length; ++i) nodes[i].textContent = GetMessage(nodes[i].getAttribute('data-msg'));
    document.getElementById('login').addEventListener('submit', Login);
});
