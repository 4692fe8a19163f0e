// Error page: the session has ended; the page offers the way back to the login page.
var g_CurCharSet = window.g_CurCharSet || 'en';

var g_Strings = {
    en: {
        'lang-name': 'English',
        'badid': 'Unknown string id ',
        'stopped': 'Current session was stopped. It maybe your account was logged in on another device or session expire, please ',
        'relogin': 're-login',
        'further': ' for further operation.'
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

document.addEventListener('DOMContentLoaded', function () {
    var text = document.getElementById('text');
    var link = document.createElement('a');
    link.href = '/login.html';
    link.textContent = GetMessage('relogin');
    text.textContent = '';
    text.appendChild(document.createTextNode(GetMessage('stopped')));
    text.appendChild(link);
    text.appendChild(document.createTextNode(GetMessage('further')));
});
