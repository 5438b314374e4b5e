// Plain-text summaries of STF texts (see HtmlToSTF.h for the codes): the text of the runs and
// links, with the caller's placeholder texts for pictures, emotions and media links.
//
// Positions are indexes into the STF text, which ends at its length or at its first zero.
#pragma once
#include "platform/base/cstring.h"

// Appends the run text from pos up to the next single backslash ("\\" stands for one) and
// returns the position of that backslash, or the end.
int UnescapeStfText(const CString& stf, int pos, CString& out);
// pos is just after "\L": appends the link's displayed text (after its "$", up to the next
// backslash) and returns the position of that backslash. A link without "$" appends nothing and
// gives pos back.
int ReadStfLinkText(const CString& stf, int pos, CString& out);
// The media-link step of a run at pos: media links of the messaging service (IsMediaUrl) of
// type 1 or 2 become the picture or media text in place, the run's text before them is
// appended, and the position after the last replaced link is returned (pos when none was).
int ReplaceMediaUrls(const CString& stf, int pos, CString& out, const CString& pictureText, const CString& mediaText);
// Appends the summary of a whole STF text to out.
void StfToSummaryText(const CString& stf, CString& out, const CString& pictureText, const CString& emotionText,
                      const CString& mediaText);
// Whether a URL is a download link of the messaging service: it starts with one of the media
// prefixes (without case) and holds "fileid=", "suffix=" and "type=".
bool IsMediaUrl(const CString& url);
