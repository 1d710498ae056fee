#pragma once
// Answers to the questions openvpn asks on its console. openvpn prints a question without a line
// end and waits on its input, so the question sits at the very start of the line reader's pending
// text; the reader runs these checks over that text, in this order, each time it looks at it:
// AnswerPassphrasePrompt, AnswerUsernamePrompt, ClearPasswordPrompt.
//
// A check that recognises its question writes the answer to the connection's inputWriter and
// empties the pending text, so the question never becomes a line (and never reaches the log).
// Failed writes are shown as engine messages; the check still empties the text.

namespace quelin {

// "Enter PEM pass phrase:" is answered with CR LF, "Enter Private Key Password:" with LF: the
// engine holds no passphrase.
void AnswerPassphrasePrompt(char* pending, int connection);

// "Enter Auth Username:" is answered with the connection's user name and, at once, its password,
// each ended by LF (an empty one is a bare LF).
void AnswerUsernamePrompt(char* pending, int connection);

// "Enter Auth Password:" needs no answer: the password went with the user name.
void ClearPasswordPrompt(char* pending);

}  // namespace quelin
