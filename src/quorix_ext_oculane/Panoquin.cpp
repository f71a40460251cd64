// The main window's generated form lives here once its Designer file is written.
