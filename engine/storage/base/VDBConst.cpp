/*
 * Defines the constant name tables that other units index by a numeric code, so an entry's
 * position is its meaning. There is no code to run: each table holds constant pointers to string
 * literals, ready before any dynamic initialisation and never freed. For example, a page header
 * type of 10 selects "TableRecord Page", and the word at position 230 is PASSWORD. Including the
 * header is essential, because its extern declarations give these const arrays external linkage;
 * without them each would be private to this unit. The compiler checks the number of entries but
 * not their order, so two swapped entries would still build.
 */
#include "engine/storage/base/VDBConst.h"

namespace qzr {

// The bound of each definition is left to the initialiser, so that a missing or extra entry contradicts
// the declaration in the header and fails to compile.
const char16_t* const PageTypeNames[] = {
    u"Unknown Page",
    u"Empty Page",
    u"EAM Page",
    u"PFS Page",
    u"FileSystemDirectory Page",
    u"ActiveSessionList Page",
    u"TableList Page",
    u"TableLocks Page",
    u"TableMetaData Page",
    u"TableMostUpdated Page",
    u"TableRecord Page",
    u"TableBlob Page",
    u"TableIndex Page",
};

// Position is the algorithm code: 0 gives Rijndael_128, 3 gives DES_Triple and 7 gives Square.
// Indexing checks no bounds, so a code read from outside must be tested against
// CryptoAlgorithmCount first; 8 would already read past the end. Reordering the names compiles but
// labels existing files with the wrong cipher. A new name therefore belongs at the end, together
// with a higher CryptoAlgorithmCount in the header, since the declared bound and the number of
// entries must agree. The strings are narrow, unlike the UTF-16 ones in the other two tables, so
// they need widening before they can join a UnicodeString.
const char* const CryptoAlgorithmNames[] = {
    "Rijndael_128", "Rijndael_256", "DES_Single", "DES_Triple", "Blowfish", "Twofish_128", "Twofish_256", "Square",
};

// The SQL parsers ask for keywords by code, so a word must never move.
const char16_t* const SQLReservedWords[] = {
    // 0-229: SQL-92 reserved words, alphabetical except that CHAR_LENGTH precedes CHARACTER_LENGTH.
    u"ABSOLUTE", u"ACTION", u"ADD", u"ALL", u"ALLOCATE", u"ALTER", u"AND", u"ANY", u"ARE", u"AS", u"ASC",
    u"ASSERTION", u"AT", u"AUTHORIZATION", u"AVG", u"BEGIN", u"BETWEEN", u"BIT", u"BIT_LENGTH", u"BOTH",
    u"BY", u"CASCADE", u"CASCADED", u"CASE", u"CAST", u"CATALOG", u"CHAR", u"CHARACTER", u"CHAR_LENGTH",
    u"CHARACTER_LENGTH", u"CHECK", u"CLOSE", u"COALESCE", u"COLLATE", u"COLLATION", u"COLUMN", u"COMMIT",
    u"CONNECT", u"CONNECTION", u"CONSTRAINT", u"CONSTRAINTS", u"CONTINUE", u"CONVERT", u"CORRESPONDING",
    u"COUNT", u"CREATE", u"CROSS", u"CURRENT", u"CURRENT_DATE", u"CURRENT_TIME", u"CURRENT_TIMESTAMP",
    u"CURRENT_USER", u"CURSOR", u"DATE", u"DAY", u"DEALLOCATE", u"DEC", u"DECIMAL", u"DECLARE", u"DEFAULT",
    u"DEFERRABLE", u"DEFERRED", u"DELETE", u"DESC", u"DESCRIBE", u"DESCRIPTOR", u"DIAGNOSTICS", u"DISCONNECT",
    u"DISTINCT", u"DOMAIN", u"DOUBLE", u"DROP", u"ELSE", u"END", u"END-EXEC", u"ESCAPE", u"EXCEPT",
    u"EXCEPTION", u"EXEC", u"EXECUTE", u"EXISTS", u"EXTERNAL", u"EXTRACT", u"FALSE", u"FETCH", u"FIRST",
    u"FLOAT", u"FOR", u"FOREIGN", u"FOUND", u"FROM", u"FULL", u"GET", u"GLOBAL", u"GO", u"GOTO", u"GRANT",
    u"GROUP", u"HAVING", u"HOUR", u"IDENTITY", u"IMMEDIATE", u"IN", u"INDICATOR", u"INITIALLY", u"INNER",
    u"INPUT", u"INSENSITIVE", u"INSERT", u"INT", u"INTEGER", u"INTERSECT", u"INTERVAL", u"INTO", u"IS",
    u"ISOLATION", u"JOIN", u"KEY", u"LANGUAGE", u"LAST", u"LEADING", u"LEFT", u"LEVEL", u"LIKE", u"LOCAL",
    u"LOWER", u"MATCH", u"MAX", u"MEMORY", u"MIN", u"MINUS", u"MINUTE", u"MODULE", u"MONTH", u"NAMES",
    u"NATIONAL", u"NATURAL", u"NCHAR", u"NEXT", u"NO", u"NOT", u"NULL", u"NULLIF", u"NUMERIC",
    u"OCTET_LENGTH", u"OF", u"ON", u"ONLY", u"OPEN", u"OPTION", u"OR", u"ORDER", u"OUTER", u"OUTPUT",
    u"OVERLAPS", u"PAD", u"PARTIAL", u"POSITION", u"PRECISION", u"PREPARE", u"PRESERVE", u"PRIMARY", u"PRIOR",
    u"PRIVILEGES", u"PROCEDURE", u"PUBLIC", u"READ", u"REAL", u"REFERENCES", u"RELATIVE", u"RESTRICT",
    u"REVOKE", u"RIGHT", u"ROLLBACK", u"ROWS", u"SCHEMA", u"SCROLL", u"SECOND", u"SECTION", u"SELECT",
    u"SESSION", u"SESSION_USER", u"SET", u"SIZE", u"SMALLINT", u"SOME", u"SPACE", u"SQL", u"SQLCODE",
    u"SQLERROR", u"SQLSTATE", u"SUBSTRING", u"SUM", u"SYSTEM_USER", u"TABLE", u"TEMPORARY", u"THEN", u"TIME",
    u"TIMESTAMP", u"TIMEZONE_HOUR", u"TIMEZONE_MINUTE", u"TO", u"TOP", u"TRAILING", u"TRANSACTION",
    u"TRANSLATE", u"TRANSLATION", u"TRIM", u"TRUE", u"UNION", u"UNIQUE", u"UNKNOWN", u"UPDATE", u"UPPER",
    u"USAGE", u"USER", u"USING", u"VALUE", u"VALUES", u"VARCHAR", u"VARYING", u"VIEW", u"WHEN", u"WHENEVER",
    u"WHERE", u"WITH", u"WORK", u"WRITE", u"YEAR", u"ZONE",
    // 230-266: the engine's own words; their order fixes their codes and is not alphabetical.
    u"PASSWORD", u"BLOBBLOCKSIZE", u"BLOBCOMPRESSIONMODE", u"BLOBCOMPRESSIONALGORITHM", u"LASTAUTOINC",
    u"MODIFY", u"NEW", u"INDEX", u"NOCASE", u"LTRIM", u"RTRIM", u"POS", u"LENGTH", u"SYSDATE", u"NOW",
    u"TODATE", u"TOSTRING", u"AUTOINDEXES", u"NOAUTOINDEXES", u"INCREMENT", u"LASTVALUE", u"MAXVALUE",
    u"MINVALUE", u"CYCLED", u"NOMAXVALUE", u"NOMINVALUE", u"NOCYCLED", u"INITIALVALUE", u"STARTVALUE",
    u"RENAME", u"START", u"FLUSH", u"AUTOINC", u"MIMETOBIN", u"ROWNUM", u"IF", u"TRUNCATE",
    // 267-282: mathematical functions.
    u"ABS", u"ACOS", u"ASIN", u"ATAN", u"CEIL", u"COS", u"EXP", u"FLOOR", u"LOG", u"POWER", u"RAND", u"ROUND",
    u"SIGN", u"SIN", u"SQR", u"SQRT",
    // 283-291: rounding modes of ROUND, in mode order 1 to 9.
    u"HALFEVEN", u"HALFPOS", u"HALFNEG", u"HALFDOWN", u"HALFUP", u"RNDNEG", u"RNDPOS", u"RNDDOWN", u"RNDUP",
};

} // namespace qzr
