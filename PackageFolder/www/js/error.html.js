// Error page: the session has ended; the page offers the way back to the login page
// (the shared piece comes first).
var g_Strings = {
    en: {
        'lang-name': 'English',
        'badid': 'Unknown string id ',
        'stopped': 'Current session was stopped. It maybe your account was logged in on another device or session expire, please ',
        'relogin': 're-login',
        'further': ' for further operation.'
    }
};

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
