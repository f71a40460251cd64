// The layer view's generated form lives here once its Designer file is written.
