// Login page: posts "login" and goes where the reply says (the shared piece comes first).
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
        'unknown': 'Unknown error',
        'mustwait': 'Too many wrong passwords from this address: the next try can be made in %1 second(s).',
        'busy': 'The server is checking other logins: please try again in %1 second(s).'
    }
};

function ShowMessage(text) {
    document.getElementById('message').textContent = text;
}

function OnLoginReply(context, reply, xhr) {
    if (!reply || reply.length < 2) {
        ShowMessage(GetMessage('unknown'));
        return;
    }
    if (reply[0] !== 0) {
        // After repeated failures, or while it checks as many logins as it may at once ("busy"), the
        // server does not try the password and says when it will.
        var wait = xhr ? parseInt(xhr.getResponseHeader('Retry-After'), 10) : NaN;
        var why = Array.isArray(reply[1]) && Unicode16ToString(reply[1]) === 'busy' ? 'busy' : 'mustwait';
        ShowMessage(wait > 0 ? GetMessage(why).replace('%1', String(wait)) : GetErrorMessage(reply[0]));
        return;
    }
    document.getElementById('login').hidden = true;
    document.getElementById('waiting').hidden = false;
    window.location.href = LocalTarget(Unicode16ToString(reply[1]), '/index.html');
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
    ApplyMessages();
    document.getElementById('login').addEventListener('submit', Login);
});
