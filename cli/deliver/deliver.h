// `rulesift deliver`: the delivery agent a mail server runs for one message and one recipient
// (native build; the Windows tool says in one line that it has no deliver).
#ifndef RULESIFT_CLI_DELIVER_H
#define RULESIFT_CLI_DELIVER_H

// Runs `rulesift deliver` for argv (argv[1] is "deliver") as the whole program: reads the
// message on standard input, decides it and carries the word out. Its exit status is one the
// mail server understands: 0 (done), 67 (EX_NOUSER: refuse as "User unknown") or 75
// (EX_TEMPFAIL: keep the message queued and try again), never another.
int StartDeliver(int argc, char **argv);

#endif
