// The dialog's generated form lives here once its Designer file is written.
