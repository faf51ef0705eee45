/* fetchParams.h - parameter-file reader of the file-based builds (GP_fetchParams).
 *
 * The builds whose SDK has no parameter call read the controller's parameters from its *.PRM
 * files instead: GP_fetchParams has the controller write one file to its RAM drive, finds a
 * section by its tag text, reads consecutive values of that section and deletes the file again.
 * It is compiled only into the builds that read their parameters from files.
 */
#ifndef FETCH_PARAMS_H
#define FETCH_PARAMS_H

#include "nx_sdk.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Reads `size` (>= 1) consecutive values of the section tagged `tag` in the parameter file
 * FILE_NAME (for example "RC.PRM"), from parameter number `begin` (>= 0) on, into pArray (room
 * for `size` values). Returns 0 when all `size` values were stored, 1 otherwise; values stored
 * before a failure stay in pArray. Raises alarm 8000 when the file cannot be saved or opened and
 * alarm 8001 when it cannot be deleted. */
STATUS GP_fetchParams(const char *tag, int begin, int size, const char *FILE_NAME, LONG *pArray);

#ifdef __cplusplus
}
#endif

#endif /* FETCH_PARAMS_H */
