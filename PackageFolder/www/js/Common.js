// Shared by every page: the build puts this in front of each page's own script
// (js/<page>.js is this file followed by the page's code); it is not served by itself.
// A page defines its own g_Strings; "/js/dynamic.js" may have set g_CurCharSet first.
var g_CurCharSet = window.g_CurCharSet || 'en';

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

// Every element with a data-msg attribute shows that message.
function ApplyMessages() {
    var nodes = document.querySelectorAll('[data-msg]');
    for (var i = 0; i < nodes.length; ++i) nodes[i].textContent = GetMessage(nodes[i].getAttribute('data-msg'));
}

// n codes: the text's, then zeros; n is the text's length and its terminator by default.
function StringToUnicode16(text, n) {
    if (n === undefined) n = text.length + 1;
    var codes = [];
    for (var i = 0; i < n; ++i) codes.push(i < text.length ? text.charCodeAt(i) : 0);
    return codes.join(',');
}

function Unicode16ToString(codes) {
    var text = '';
    for (var i = 0; i < codes.length && codes[i] !== 0; ++i) text += String.fromCharCode(codes[i]);
    return text;
}

// A page of this server, or the fallback: a reply never sends the browser elsewhere.
function LocalTarget(target, fallback) {
    return target.charAt(0) === '/' && target.charAt(1) !== '/' ? target : fallback;
}

// Replies are bracketed lists of numbers and texts; they are parsed, never run as code.
function evalFunc(text) {
    try {
        return JSON.parse(text);
    } catch (e) {
        return [-1];
    }
}

// POST to "/" + method; the parsed reply goes to the callback with the context as an array whose
// first member is the code: a method that answers a bare code gets [code], a failure [-1]. The
// request itself comes third, for the reply's headers.
function sendRequest(method, body, context, callback, async) {
    var xhr = new XMLHttpRequest();
    xhr.open('POST', '/' + method, async === true);
    xhr.setRequestHeader('Content-Type', 'text/plain;charset=UTF-8');
    var done = function () {
        var reply = xhr.status === 200 ? evalFunc(xhr.responseText) : [-1];
        if (typeof reply === 'number') reply = [reply];
        else if (!Array.isArray(reply)) reply = [-1];
        callback(context, reply, xhr);
    };
    if (async === true) {
        xhr.onload = done;
        xhr.onerror = function () { callback(context, [-1], xhr); };
    }
    try {
        xhr.send(body);
    } catch (e) {
        callback(context, [-1], xhr);
        return;
    }
    if (async !== true) done();
}
