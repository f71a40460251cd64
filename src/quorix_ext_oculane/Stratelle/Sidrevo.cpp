// The side panel's generated form lives here once its Designer file is written.
