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
        'unknown': 'Unknown error'
    }
};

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
