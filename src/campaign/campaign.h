// A campaign over many processes or machines: the work file of the current
// directory split into part directories, and the parts' results merged back.
#pragma once

// vorn -split N DIR: writes DIR/part-001 ... with a work file and a copy of
// vorn.ini each, and the record DIR/vorn-split.txt. Returns the exit status.
int campaign_split(const char* parts_text, const char* dir);

// vorn -merge DIR: one summary of the parts' results.txt; 0 when every stage
// is complete, 1 otherwise.
int campaign_merge(const char* dir);

// vorn -status [DIR]: where the search in DIR (default: here) stands, or each
// part's state and the campaign's time left in a split's directory. 0, or 1
// when there is nothing to report.
int show_status(const char* dir);
