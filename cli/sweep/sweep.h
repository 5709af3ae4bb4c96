// `rulesift sweep`: connects to each configured account, decides every new message with the
// account's list and the global list on the header as the server returns it, and carries out
// what the action word says, recording each step in the account's state so that a run killed at
// any point and started again loses no message, stores none twice, sends no second bounce and
// deletes only what was decided.
#ifndef RULESIFT_CLI_SWEEP_H
#define RULESIFT_CLI_SWEEP_H

// The sweep with its own arguments (those after the command's name); returns the exit status.
int RunSweep(int argc, char **argv);

#endif
