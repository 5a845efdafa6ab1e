// rt_error_places.h - every source place that an error of the library reports.
//
// The place of an error (source file stem and line) is part of what users
// see: $ZERROR shows it and $VIEW("ERR",1) returns it, and M code and hosts
// match on it. So places are fixed texts, never __FILE__/__LINE__: each raise
// names one row of this table. The line is the line that the raise has always
// reported; it need not be the line of the C++ source that raises it today.
//
// Row: X(identifier, file stem, line). Keep rows grouped by file stem and
// ordered by line within a stem.
#pragma once

#include <cstdint>

// Keeps the library's error places in one table and turns its rows into compile-time constants.
// The table is a macro that takes another macro, X, and applies it to each row; further down,
// ORX_DEFINE_PLACE is passed in as X, and each row becomes an ErrorPlace constant in namespace
// place. A call site names such a constant, as in place::StringStackFull, and hands it by value to
// a raiser. The second list, ORX_UNIMPLEMENTED_PLACES, has the same form plus a fourth column, and
// is expanded twice: once for places, once for texts, so that one identifier finds both.
#define ORX_ERROR_PLACES(X)                                                          \
  /* rt_var: values, the string stack and number reading */                          \
  X(StringStackFull, "rt_var", 263)                                                  \
  X(NumberExponentTooSmall, "rt_var", 1076)                                          \
  X(NumberExponentTooLarge, "rt_var", 1084)                                          \
  /* rt_binary_oper: 0**0 in each operand combination */                             \
  X(PowerZeroInt32Int32, "rt_binary_oper", 54)                                       \
  X(PowerZeroInt32Int64, "rt_binary_oper", 70)                                       \
  X(PowerZeroInt64Int32, "rt_binary_oper", 91)                                       \
  X(PowerZeroInt64Int64, "rt_binary_oper", 107)                                      \
  X(PowerZeroInt32Double, "rt_binary_oper", 179)                                     \
  X(PowerZeroInt64Double, "rt_binary_oper", 208)                                     \
  X(PowerZeroDoubleInt32, "rt_binary_oper", 223)                                     \
  X(PowerZeroDoubleInt64, "rt_binary_oper", 230)                                     \
  X(PowerZeroDoubleDouble, "rt_binary_oper", 237)                                    \
  /* rt_math: recorded arithmetic faults */                                          \
  X(MathFaultDivide, "rt_math", 376)                                                 \
  X(MathFault, "rt_math", 378)                                                       \
  /* rt_crc: $ZCRC */                                                                \
  X(ZCrcSeedWithMd5, "rt_crc", 281)                                                  \
  X(ZCrcBadMode, "rt_crc", 352)                                                      \
  /* rt_stack: the interpreter's operand stack */                                    \
  X(OperandStackUnderflow, "rt_stack", 36)                                           \
  /* rt_job: job record and table */                                                    \
  X(JobRecordNoMemory, "rt_job", 1)                                                  \
  X(JobTableNoMemory, "rt_job", 1551)                                                \
  /* rt_name_utils: subscript checks of references */                                \
  X(NullSubscriptNotAllowed, "rt_name_utils", 109)                                   \
  X(SubscriptStringTooLong, "rt_name_utils", 133)                                    \
  X(SubscriptKeyTooLong, "rt_name_utils", 149)                                       \
  /* rt_namespace: the current namespace (ZNSPACE) */                                \
  X(NamespaceNotFound, "rt_namespace", 76)                                           \
  /* rt_dev_con: the Ctrl-Break poll (CheckBreak) */                                 \
  X(InterruptByBreak, "rt_dev_con", 196)                                             \
  X(InterruptWhileReleasing, "rt_dev_con", 199)                                      \
  /* db_struct: datafile creation, extension and size */                             \
  X(CreateDatafileExists, "db_struct", 51)                                           \
  X(CreateDatafileDirectoryFailed, "db_struct", 58)                                  \
  X(CreateDatafileCreateFailed, "db_struct", 98)                                     \
  X(ExtendDatafileNoSuchFile, "db_struct", 164)                                      \
  X(ExtendDatafileOpenFailed, "db_struct", 193)                                      \
  X(DatafileSizeNoSuchFile, "db_struct", 206)                                        \
  X(DatafileSizeQueryFailed, "db_struct", 232)                                       \
  X(DatafileSizeTooLarge, "db_struct", 238)                                          \
  X(DatafileSizeOpenFailed, "db_struct", 245)                                        \
  X(InitialMegabyteSizeQueryFailed, "db_struct", 266)                                \
  X(InitialMegabyteSizeNotWhole, "db_struct", 272)                                   \
  X(InitialMegabyteWriteBlock0Failed, "db_struct", 289)                              \
  X(InitialMegabyteWriteBlock1Failed, "db_struct", 298)                              \
  X(InitialMegabyteWriteBlock2Failed, "db_struct", 307)                              \
  X(InitialMegabyteWriteBlock3Failed, "db_struct", 316)                              \
  X(InitialMegabyteWriteFreeBlocksFailed, "db_struct", 332)                          \
  X(AppendMegabyteSizeQueryFailed, "db_struct", 362)                                 \
  X(AppendMegabyteSizeNotWhole, "db_struct", 372)                                    \
  X(AppendMegabyteWriteFailed, "db_struct", 431)                                     \
  /* db_alloc: the block and group maps */                                           \
  X(HasFreeBlocksNoHandle, "db_alloc", 158)                                          \
  X(AllocateBlockNoHandle, "db_alloc", 297)                                          \
  X(AllocateBlockGroupMapLimit, "db_alloc", 334)                                     \
  X(AllocateBlockBlockMapLimit, "db_alloc", 411)                                     \
  X(FreeBlockNoHandle, "db_alloc", 584)                                              \
  /* db_buf_mgr: the buffer cache */                                                 \
  X(NoCleanBuffer, "db_buf_mgr", 1)                                                   \
  X(CleanBuffersUnavailable, "db_buf_mgr", 2)                                         \
  X(BufferCacheNoMemory, "db_buf_mgr", 3)                                             \
  X(BlockChecksumMismatch, "db_buf_mgr", 4)                                           \
  X(BlockReadFailed, "db_buf_mgr", 384)                                              \
  /* db_config_local: the database table and the thread's datafile handles */        \
  X(DatabaseIndexNegative, "db_config_local", 72)                                    \
  X(DatabaseIndexBeyondTable, "db_config_local", 77)                                 \
  X(DatafileOpenFailed, "db_config_local", 190)                                      \
  X(FileTableNoHeap, "db_config_local", 342)                                         \
  X(FileTableAllocFailed, "db_config_local", 363)                                    \
  X(FileTableFreeNoHeap, "db_config_local", 384)                                     \
  X(FileTableFreeFailed, "db_config_local", 397)                                     \
  /* db_ed: the extension worker */                                                  \
  X(DatabaseExtensionFailed, "db_ed", 167)                                           \
  /* db_gds: the global directory */                                                 \
  X(NextGlobalNameBadBlock, "db_gds", 296)                                           \
  X(PreviousGlobalNameBadBlock, "db_gds", 415)                                       \
  X(FindGlobalRootBadBlock, "db_gds", 544)                                           \
  X(RemoveDirectoryEntryEmptyBlock, "db_gds", 773)                                   \
  /* rt_gbl_key_encode: encoding one subscript */                                    \
  X(SubscriptNotEncodable, "rt_gbl_key_encode", 653)                                 \
  /* rt_gbl_key: encoded keys: counting, comparing, joining */                       \
  X(KeyTooManySubscripts, "rt_gbl_key", 1716)                                        \
  /* db_gbl_record: B-tree records that cannot be trusted */                         \
  X(TreeBlockDamaged, "db_gbl_record", 1)                                            \
  /* db_gbl_tree: B-tree search, stored values and long strings */                   \
  X(FindNodeBadBlock, "db_gbl_tree", 588)                                            \
  X(LongStringBadBlock, "db_gbl_tree", 1207)                                         \
  X(LongStringTooLong, "db_gbl_tree", 1213)                                          \
  /* db_gbl_tree_write: B-tree insertion and splits */                               \
  X(InsertIndexRecordPastUsedArea, "db_gbl_tree_write", 1050)                        \
  X(SplitNoFreeBlocks, "db_gbl_tree_write", 1692)                                    \
  X(InsertRecordBadBlock, "db_gbl_tree_write", 2389)                                 \
  /* db_gbl_tree_del: B-tree kills */                                                \
  X(KillSubtreeBadBlock, "db_gbl_tree_del", 614)                                     \
  X(DeleteNodeBadResult, "db_gbl_tree_del", 690)                                     \
  X(GlobalKillUnknownNamespace, "db_gbl_tree_del", 793)                              \
  X(GlobalKillNotMounted, "db_gbl_tree_del", 859)                                    \
  X(GlobalKillReadOnly, "db_gbl_tree_del", 863)                                      \
  X(GlobalKillDatafileNotWritten, "db_gbl_tree_del", 865)                            \
  X(GlobalKillValueUnknownNamespace, "db_gbl_tree_del", 1095)                        \
  X(GlobalKillValueNotMounted, "db_gbl_tree_del", 1145)                              \
  X(GlobalKillValueReadOnly, "db_gbl_tree_del", 1149)                                \
  X(GlobalKillValueDatafileNotWritten, "db_gbl_tree_del", 1151)                      \
  X(GlobalKillSubscriptsUnknownNamespace, "db_gbl_tree_del", 1255)                   \
  X(GlobalKillSubscriptsNotMounted, "db_gbl_tree_del", 1309)                         \
  X(GlobalKillSubscriptsReadOnly, "db_gbl_tree_del", 1313)                           \
  X(GlobalKillSubscriptsDatafileNotWritten, "db_gbl_tree_del", 1315)                 \
  /* db_gbl_tree_order: $ORDER walks of the B-tree */                                \
  X(PreviousSubscriptBadBlock, "db_gbl_tree_order", 408)                             \
  X(NextSubscriptBadBlock, "db_gbl_tree_order", 684)                                 \
  /* db_gbl_tree_query: $QUERY walks of the B-tree */                                \
  X(NextNodeBadBlock, "db_gbl_tree_query", 277)                                      \
  X(PreviousNodeBadBlock, "db_gbl_tree_query", 583)                                  \
  /* db_journal_rec: journal records read back */                                   \
  X(JournalRecordDamaged, "db_journal_rec", 1)                                       \
  /* db_journal_read: a rollback whose journal is missing or damaged */              \
  X(RollbackJournalDamaged, "db_journal_read", 1)                                    \
  /* db_rou_mgr: the routine store and routine cache */                              \
  X(RoutineNameEmpty, "db_rou_mgr", 397)                                             \
  X(RoutineNameTooLong, "db_rou_mgr", 398)                                           \
  X(RoutineNotStored, "db_rou_mgr", 511)                                             \
  X(RoutineObjectDamaged, "db_rou_mgr", 512)                                         \
  X(RoutineCacheNoFreeEntry, "db_rou_mgr", 1186)                                     \
  X(RoutineCacheNoFreePage, "db_rou_mgr", 1233)                                      \
  X(RoutineSaveNameEmpty, "db_rou_mgr", 1300)                                        \
  X(RoutineSaveNameTooLong, "db_rou_mgr", 1301)                                      \
  /* rt_op_lenta: the code tape emitters */                                          \
  X(TapeFullByte, "rt_op_lenta", 32)                                                 \
  X(TapeFullWord, "rt_op_lenta", 44)                                                 \
  X(TapeFullDword, "rt_op_lenta", 56)                                                \
  X(TapeFullLineCode, "rt_op_lenta", 133)                                            \
  X(TapeFullAppend, "rt_op_lenta", 161)                                              \
  /* rt_sym_tab: the literal pool and the label table */                             \
  X(LabelRedefined, "rt_sym_tab", 68)                                                \
  X(LabelTableFull, "rt_sym_tab", 75)                                                \
  X(LiteralPoolFullValue, "rt_sym_tab", 109)                                         \
  X(LiteralPoolFullName, "rt_sym_tab", 139)                                          \
  /* orx_parser_utils: the line compiler and the reference parsers */                \
  X(SyntaxCommandBadFirstLetter, "orx_parser_utils", 225)                            \
  X(SyntaxCommandNotRecognised, "orx_parser_utils", 232)                             \
  X(SyntaxNotSpace, "orx_parser_utils", 243)                                         \
  X(SyntaxEndOfLine, "orx_parser_utils", 307)                                        \
  X(FormalListTooLong, "orx_parser_utils", 507)                                      \
  X(SyntaxNakedNoSubscripts, "orx_parser_utils", 807)                                \
  X(NakedRefMaxIndex, "orx_parser_utils", 830)                                       \
  X(SyntaxExtendedGlobalSubscripts, "orx_parser_utils", 910)                         \
  X(ExtendedGlobalMaxIndex, "orx_parser_utils", 932)                                 \
  X(SyntaxExtendedGlobalNoName, "orx_parser_utils", 941)                             \
  X(SyntaxExtendedGlobalNoDelimiter, "orx_parser_utils", 947)                        \
  X(SyntaxExtendedGlobalNoEnvironment, "orx_parser_utils", 953)                      \
  X(SyntaxGlobalSubscripts, "orx_parser_utils", 988)                                 \
  X(GlobalMaxIndex, "orx_parser_utils", 1010)                                        \
  X(SyntaxGlobalNoName, "orx_parser_utils", 1018)                                    \
  /* orx_parser: the command, argument and function compilers */                     \
  /* command statements: word not followed by a blank, bad argument */               \
  X(SyntaxBreakNotBlank, "orx_parser", 557)                                          \
  X(SyntaxBreakArgument, "orx_parser", 615)                                          \
  X(SyntaxCloseNotBlank, "orx_parser", 653)                                          \
  X(SyntaxCloseArgument, "orx_parser", 708)                                          \
  X(SyntaxHaltNotBlank, "orx_parser", 762)                                           \
  X(SyntaxHangNoArgument, "orx_parser", 799)                                         \
  X(SyntaxHangArgument, "orx_parser", 831)                                           \
  X(SyntaxHNotBlank, "orx_parser", 878)                                              \
  X(SyntaxJobNoArgument, "orx_parser", 910)                                          \
  X(SyntaxJobNotBlank, "orx_parser", 916)                                            \
  X(SyntaxJobArgument, "orx_parser", 950)                                            \
  X(SyntaxElseNotAlone, "orx_parser", 997)                                           \
  X(SyntaxElseNotBlank, "orx_parser", 1003)                                          \
  X(SyntaxIfNotSeparated, "orx_parser", 1076)                                        \
  X(SyntaxIfArgument, "orx_parser", 1081)                                            \
  X(SyntaxForNotBlank, "orx_parser", 1133)                                           \
  X(ForTooManyParameters, "orx_parser", 1247)                                        \
  X(ForParameterCodeTooLong, "orx_parser", 1255)                                     \
  X(SyntaxForArgument, "orx_parser", 1266)                                           \
  X(SyntaxKillNotBlank, "orx_parser", 1318)                                          \
  X(SyntaxKillArgument, "orx_parser", 1356)                                          \
  X(SyntaxLockNotBlank, "orx_parser", 1444)                                          \
  X(SyntaxLockArgument, "orx_parser", 1493)                                          \
  X(SyntaxMergeNoArgument, "orx_parser", 1526)                                       \
  X(SyntaxMergeArgument, "orx_parser", 1560)                                         \
  X(SyntaxNewNotBlank, "orx_parser", 1617)                                           \
  X(SyntaxNewArgument, "orx_parser", 1654)                                           \
  X(SyntaxOpenNoArgument, "orx_parser", 1701)                                        \
  X(SyntaxOpenNotBlank, "orx_parser", 1707)                                          \
  X(SyntaxOpenArgument, "orx_parser", 1741)                                          \
  X(SyntaxReadNoArgument, "orx_parser", 1782)                                        \
  X(SyntaxReadNotBlank, "orx_parser", 1788)                                          \
  X(SyntaxReadArgument, "orx_parser", 1799)                                          \
  X(SyntaxReadCharNoVariable, "orx_parser", 1924)                                    \
  X(SyntaxReadTabNoExpression, "orx_parser", 1938)                                   \
  X(SyntaxReadMnemonic, "orx_parser", 1956)                                          \
  X(SyntaxReadNotVariable, "orx_parser", 2034)                                       \
  X(SyntaxSetNoArgument, "orx_parser", 2068)                                         \
  X(SyntaxSetNotBlank, "orx_parser", 2074)                                           \
  X(SyntaxSetArgument, "orx_parser", 2144)                                           \
  X(SyntaxQuitNotBlank, "orx_parser", 2210)                                          \
  X(SyntaxQuitIndirectionNoAtom, "orx_parser", 2258)                                 \
  X(SyntaxQuitNotAlone, "orx_parser", 2268)                                          \
  X(SyntaxQuitNotExpression, "orx_parser", 2289)                                     \
  X(SyntaxTCommitNotBlank, "orx_parser", 2332)                                       \
  X(SyntaxTRollbackNotBlank, "orx_parser", 2424)                                     \
  X(SyntaxTRestartNotBlank, "orx_parser", 2514)                                      \
  X(SyntaxTStartNotBlank, "orx_parser", 2604)                                        \
  X(SyntaxUseNoArgument, "orx_parser", 2680)                                         \
  X(SyntaxUseNotBlank, "orx_parser", 2686)                                           \
  X(SyntaxUseCommentAfterBlank, "orx_parser", 2693)                                  \
  X(SyntaxUseArgument, "orx_parser", 2725)                                           \
  X(SyntaxViewNoArgumentAtEnd, "orx_parser", 2756)                                   \
  X(SyntaxViewNotBlank, "orx_parser", 2762)                                          \
  X(SyntaxViewNoArgumentAfterBlank, "orx_parser", 2770)                              \
  X(SyntaxViewNoArgumentSecondBlank, "orx_parser", 2776)                             \
  X(SyntaxViewNoArgumentComment, "orx_parser", 2781)                                 \
  X(SyntaxViewArgument, "orx_parser", 2813)                                          \
  X(SyntaxWriteTabInFormat, "orx_parser", 2850)                                      \
  X(SyntaxWriteCharNoExpression, "orx_parser", 2892)                                 \
  X(SyntaxWriteTabNoExpression, "orx_parser", 2905)                                  \
  X(SyntaxWriteMnemonic, "orx_parser", 2922)                                         \
  X(SyntaxWriteNotExpression, "orx_parser", 2962)                                    \
  X(SyntaxWriteNotBlank, "orx_parser", 3012)                                         \
  X(SyntaxWriteArgument, "orx_parser", 3045)                                         \
  X(SyntaxGotoArgument, "orx_parser", 3129)                                          \
  X(SyntaxDoNoArgumentAtEnd, "orx_parser", 3250)                                     \
  X(SyntaxDoNotBlank, "orx_parser", 3262)                                            \
  X(SyntaxDoNoArgumentAfterBlank, "orx_parser", 3276)                                \
  X(SyntaxDoNoArgumentComment, "orx_parser", 3293)                                   \
  X(SyntaxDoArgument, "orx_parser", 3363)                                            \
  X(SyntaxGotoCommand, "orx_parser", 3438)                                           \
  X(SyntaxXecuteCommand, "orx_parser", 3520)                                         \
  X(SyntaxUserZCommandNotBlank, "orx_parser", 3559)                                  \
  X(SyntaxUserZCommandArgument, "orx_parser", 3619)                                  \
  X(SyntaxZnspaceNoArgument, "orx_parser", 3663)                                     \
  X(SyntaxZnspaceArgument, "orx_parser", 3694)                                       \
  X(SyntaxZzdumpNoArgument, "orx_parser", 3715)                                      \
  X(SyntaxZzdumpArgument, "orx_parser", 3745)                                        \
  X(SyntaxZsyncNotBlank, "orx_parser", 3770)                                         \
  X(SyntaxZprintNotBlank, "orx_parser", 3820)                                        \
  X(SyntaxZprintArgument, "orx_parser", 3860)                                        \
  X(SyntaxZnewNotBlank, "orx_parser", 3905)                                          \
  X(SyntaxZnewArgument, "orx_parser", 3945)                                          \
  X(SyntaxZwriteNotBlank, "orx_parser", 3996)                                        \
  X(SyntaxZwriteArgument, "orx_parser", 4033)                                        \
  X(SyntaxZtrapNotBlank, "orx_parser", 4098)                                         \
  X(SyntaxZtrapArgument, "orx_parser", 4138)                                         \
  /* entry references: the actual parameter list */                                  \
  X(ActualListTooLong, "orx_parser", 4735)                                           \
  /* intrinsic functions: a malformed call */                                        \
  X(SyntaxFunctionBitCount, "orx_parser", 5119)                                      \
  X(SyntaxFunctionBitFind, "orx_parser", 5226)                                       \
  X(SyntaxFunctionBitLogic, "orx_parser", 5258)                                      \
  X(SyntaxFunctionBit, "orx_parser", 5326)                                           \
  X(SyntaxFunctionFind, "orx_parser", 5384)                                          \
  X(SyntaxFunctionAscii, "orx_parser", 5431)                                         \
  X(SyntaxFunctionChar, "orx_parser", 5467)                                          \
  X(SyntaxFunctionData, "orx_parser", 5513)                                          \
  X(SyntaxFunctionExtract, "orx_parser", 5576)                                       \
  X(SyntaxFunctionFNumber, "orx_parser", 5632)                                       \
  X(SyntaxFunctionGet, "orx_parser", 5681)                                           \
  X(SyntaxFunctionJustify, "orx_parser", 5738)                                       \
  X(SyntaxFunctionIncrement, "orx_parser", 5786)                                     \
  X(SyntaxFunctionLength, "orx_parser", 5834)                                        \
  X(ListBuildTooManyElements, "orx_parser", 5860)                                    \
  X(SyntaxListBuildElement, "orx_parser", 5895)                                      \
  X(SyntaxListBuildDelimiter, "orx_parser", 5932)                                    \
  X(SyntaxFunctionListData, "orx_parser", 5979)                                      \
  X(SyntaxFunctionListToString, "orx_parser", 6025)                                  \
  X(SyntaxFunctionListFromString, "orx_parser", 6071)                                \
  X(SyntaxFunctionListFind, "orx_parser", 6125)                                      \
  X(SyntaxFunctionListGet, "orx_parser", 6189)                                       \
  X(SyntaxFunctionListLength, "orx_parser", 6219)                                    \
  X(SyntaxFunctionListSame, "orx_parser", 6257)                                      \
  X(SyntaxFunctionListValid, "orx_parser", 6288)                                     \
  X(SyntaxFunctionList, "orx_parser", 6352)                                          \
  X(SyntaxFunctionName, "orx_parser", 6399)                                          \
  X(SyntaxFunctionOrder, "orx_parser", 6446)                                         \
  X(SyntaxFunctionPiece, "orx_parser", 6519)                                         \
  X(SyntaxFunctionQLength, "orx_parser", 6552)                                       \
  X(SyntaxFunctionQSubscript, "orx_parser", 6592)                                    \
  X(SyntaxFunctionQuery, "orx_parser", 6636)                                         \
  X(SyntaxFunctionReverse, "orx_parser", 6776)                                       \
  X(SyntaxFunctionRandom, "orx_parser", 6809)                                        \
  X(SelectTooManyPairs, "orx_parser", 6836)                                          \
  X(SelectLongValueJumpTapeFull, "orx_parser", 6870)                                 \
  X(SelectShortValueJumpTapeFull, "orx_parser", 6885)                                \
  X(SelectLongFalseJumpTapeFull, "orx_parser", 6908)                                 \
  X(SelectShortFalseJumpTapeFull, "orx_parser", 6924)                                \
  X(SyntaxFunctionSelect, "orx_parser", 6952)                                        \
  X(SyntaxFunctionStack, "orx_parser", 7000)                                         \
  X(SyntaxFunctionText, "orx_parser", 7031)                                          \
  X(SyntaxFunctionTranslate, "orx_parser", 7090)                                     \
  X(SyntaxFunctionView, "orx_parser", 7126)                                          \
  X(SyntaxFunctionZCrc, "orx_parser", 7217)                                          \
  X(SyntaxFunctionZConvert, "orx_parser", 7254)                                      \
  X(SyntaxFunctionZUCase, "orx_parser", 7286)                                        \
  X(SyntaxFunctionZLCase, "orx_parser", 7318)                                        \
  X(SyntaxFunctionZLChar, "orx_parser", 7357)                                        \
  X(SyntaxFunctionZWChar, "orx_parser", 7397)                                        \
  X(SyntaxFunctionZQChar, "orx_parser", 7437)                                        \
  X(SyntaxFunctionZQAscii, "orx_parser", 7489)                                       \
  X(SyntaxFunctionZLAscii, "orx_parser", 7541)                                       \
  X(SyntaxFunctionZWAscii, "orx_parser", 7592)                                       \
  X(SyntaxFunctionZQuote, "orx_parser", 7626)                                        \
  X(SyntaxFunctionZBitCat, "orx_parser", 7670)                                       \
  X(SyntaxFunctionZBitExtract, "orx_parser", 7720)                                   \
  X(SyntaxFunctionZBitRot, "orx_parser", 7762)                                       \
  X(SyntaxFunctionZBitAnd, "orx_parser", 7804)                                       \
  X(SyntaxFunctionZBitCount, "orx_parser", 7838)                                     \
  X(SyntaxFunctionZBitFind, "orx_parser", 7897)                                      \
  X(SyntaxFunctionZBitGet, "orx_parser", 7939)                                       \
  X(SyntaxFunctionZBitLen, "orx_parser", 7973)                                       \
  X(SyntaxFunctionZBitNot, "orx_parser", 8007)                                       \
  X(SyntaxFunctionZBitOr, "orx_parser", 8049)                                        \
  X(SyntaxFunctionZBitSet, "orx_parser", 8138)                                       \
  X(SyntaxFunctionZBitStr, "orx_parser", 8180)                                       \
  X(SyntaxFunctionZBitXor, "orx_parser", 8222)                                       \
  X(SyntaxFunctionZDll, "orx_parser", 8258)                                          \
  X(SyntaxFunctionZDate, "orx_parser", 8328)                                         \
  X(SyntaxFunctionZDateH, "orx_parser", 8380)                                        \
  X(SyntaxFunctionZTime, "orx_parser", 8432)                                         \
  X(SyntaxFunctionZTimeH, "orx_parser", 8484)                                        \
  X(SyntaxFunctionZBoolean, "orx_parser", 8536)                                      \
  X(SyntaxFunctionZPcreMatch, "orx_parser", 8596)                                    \
  X(SyntaxFunctionZPcreReplace, "orx_parser", 8666)                                  \
  X(SyntaxFunctionZPcreSearch, "orx_parser", 8726)                                   \
  X(SyntaxFunctionMath, "orx_parser", 8910)                                          \
  /* operand emitters in direct mode */                                              \
  X(EmitNameTapeFull, "orx_parser", 10133)                                           \
  X(EmitConstantTapeFull, "orx_parser", 10178)                                       \
  /* orx_parser_break: the BREAK argument parser */                                  \
  X(BreakTooManyExpressions, "orx_parser_break", 70)                                 \
  /* orx_parser_kill: the KVALUE and KSUBSCRIPTS compilers */                        \
  X(SyntaxKvalueNotBlank, "orx_parser_kill", 60)                                     \
  X(SyntaxKvalueArgument, "orx_parser_kill", 101)                                    \
  X(SyntaxKsubscriptsNotBlank, "orx_parser_kill", 157)                               \
  X(SyntaxKsubscriptsArgument, "orx_parser_kill", 198)                               \
  /* orx_parser_set: the SET argument parser */                                      \
  X(SyntaxSetIndirectionNoAtom, "orx_parser_set", 562)                               \
  /* orx_parser_view: the VIEW argument parser */                                    \
  X(ViewTooManyExpressions, "orx_parser_view", 70)                                   \
  /* rt_compile: the limits of one line, routine compilation */                      \
  X(SyntaxNestingTooDeep, "rt_compile", 32)                                          \
  X(SyntaxLineTooComplex, "rt_compile", 36)                                          \
  X(CompileRoutineNoDatabase, "rt_compile", 150)                                     \
  X(RoutineLineNoForm, "rt_compile", 207)                                            \
  /* orx_runtime: the interpreter loop */                                            \
  X(InterpInvalidByteCode, "orx_runtime", 101)                                       \
  X(InterpInvalidSecondLevel, "orx_runtime", 102)                                    \
  X(InterpOperandPastEnd, "orx_runtime", 103)                                        \
  X(InterpNotAReference, "orx_runtime", 104)                                         \
  /* orx_runtime: expression opcodes (lines 1000-1999) */                            \
  X(ExprJumpPastEnd, "orx_runtime", 1010)                                            \
  X(ExprMissingOperand, "orx_runtime", 1020)                                         \
  X(ExprNotAValue, "orx_runtime", 1030)                                              \
  X(ExprSelectNoneTrue, "orx_runtime", 1100)                                         \
  X(ExprInlineNamePastEnd, "orx_runtime", 1200)                                      \
  X(ExprSubscriptsMaxIndex, "orx_runtime", 1300)                                     \
  X(ExprIndirectSubscriptsMaxIndex, "orx_runtime", 1310)                             \
  X(ExprNotAReference, "orx_runtime", 1320)                                          \
  /* orx_runtime: name, label and routine indirection */                             \
  X(IndirectReferenceNameRequired, "orx_runtime", 1400)                              \
  X(IndirectLocalNameRequired, "orx_runtime", 1410)                                  \
  X(IndirectByReferenceNameRequired, "orx_runtime", 1420)                            \
  X(IndirectRoutineNameRequired, "orx_runtime", 1430)                                \
  X(IndirectRoutineRefExpected, "orx_runtime", 1440)                                 \
  X(IndirectTextArgumentExpected, "orx_runtime", 1450)                               \
  X(IndirectLabelExpected, "orx_runtime", 1460)                                      \
  X(IndirectLabelRefExpected, "orx_runtime", 1470)                                   \
  /* orx_runtime: function and special-variable opcodes (lines 2000-2999) */         \
  X(FuncArgumentOmitted, "orx_runtime", 2010)                                        \
  X(TRestartUnimplemented, "orx_runtime", 2650)                                      \
  /* orx_runtime: command opcodes (lines 3000-3999) */                               \
  X(SetValueOmitted, "orx_runtime", 3005)                                            \
  X(SetTargetNotAssignable, "orx_runtime", 3010)                                     \
  X(SetSpecialTargetUnknown, "orx_runtime", 3020)                                    \
  X(SetFunctionTargetUnknown, "orx_runtime", 3030)                                   \
  X(SetTargetVariableNotReference, "orx_runtime", 3040)                              \
  X(SetTargetArgumentOmitted, "orx_runtime", 3045)                                   \
  X(SetZTrapNotEntryReference, "orx_runtime", 3050)                                  \
  X(TransactionArgsUnimplemented, "orx_runtime", 3100)                               \
  X(JobCommandUnimplemented, "orx_runtime", 3110)                                    \
  X(TRestartCommandUnimplemented, "orx_runtime", 3120)                               \
  X(ViewCommandUnimplemented, "orx_runtime", 3200)                                   \
  X(BreakArgsUnimplemented, "orx_runtime", 3210)                                     \
  X(BreakNoArgumentUnimplemented, "orx_runtime", 3220)                               \
  X(CommandArgumentOmitted, "orx_runtime", 3250)                                     \
  X(ZTrapNoArgument, "orx_runtime", 3300)                                            \
  X(RoutineLineSyntax, "orx_runtime", 3310)                                          \
  X(SsvnNameUnknown, "orx_runtime", 3320)                                            \
  X(LockReferenceNaked, "orx_runtime", 3400)                                         \
  X(LockReferenceNotValid, "orx_runtime", 3405)                                      \
  X(LockListNoMark, "orx_runtime", 3410)                                             \
  X(LockTooManyReferences, "orx_runtime", 3415)                                      \
  /* orx_runtime: input and output opcodes (lines 4000-4999) */                     \
  X(IoArgumentOmitted, "orx_runtime", 4010)                                          \
  X(IoMnemonicSpaceMissing, "orx_runtime", 4020)                                     \
  /* orx_runtime: control flow and error entry (lines 5000-5999) */                  \
  X(FlowNegativeOffset, "orx_runtime", 5010)                                         \
  X(FlowLabelRequiresParameter, "orx_runtime", 5020)                                 \
  X(FlowLabelHasNoParameters, "orx_runtime", 5030)                                   \
  X(FlowTooManyActuals, "orx_runtime", 5040)                                         \
  X(FlowActualNotName, "orx_runtime", 5050)                                          \
  X(FlowNotAnEntryRef, "orx_runtime", 5060)                                          \
  X(FlowTooManyActualValues, "orx_runtime", 5070)                                    \
  X(FlowQuitWithoutValue, "orx_runtime", 5100)                                       \
  X(FlowQuitValueInFor, "orx_runtime", 5110)                                         \
  X(FlowQuitValueFromDo, "orx_runtime", 5120)                                        \
  X(FlowQuitValueFromXecute, "orx_runtime", 5130)                                    \
  X(FlowQuitValueAtEntry, "orx_runtime", 5135)                                       \
  X(FlowGotoAtEntryLevel, "orx_runtime", 5140)                                       \
  X(FlowRoutineEdited, "orx_runtime", 5150)                                          \
  X(FlowRoutineCodeEnd, "orx_runtime", 5160)                                         \
  X(FlowForVariableUndefined, "orx_runtime", 5200)                                   \
  X(FlowForNotLocal, "orx_runtime", 5210)                                            \
  X(FlowXecuteSyntax, "orx_runtime", 5300)                                           \
  X(FlowTrapSyntax, "orx_runtime", 5310)                                             \
  X(UserZCommandRoutineNotFound, "orx_runtime", 6173)                                \
  X(UserZFunctionRoutineNotFound, "orx_runtime", 6200)                               \
  /* orx_runtime_util: the interpreter's routines, indirection and dispatchers */    \
  /* naked expansion, labels and routine selection */                                \
  X(NakedExpandNoSubscripts, "orx_runtime_util", 992)                                \
  X(NakedExpandTooManySubscripts, "orx_runtime_util", 996)                           \
  X(ResolveNakedBadValue, "orx_runtime_util", 1021)                                  \
  X(LabelNotFound, "orx_runtime_util", 1178)                                         \
  X(GotoLabelNotFound, "orx_runtime_util", 1437)                                     \
  X(GotoOffsetBeyondRoutine, "orx_runtime_util", 1474)                               \
  X(RoutineNamespaceNotFound, "orx_runtime_util", 1600)                              \
  X(RoutineReloadFailed, "orx_runtime_util", 1626)                                   \
  X(RoutineLoadFailed, "orx_runtime_util", 1646)                                     \
  X(RoutineEdited, "orx_runtime_util", 1667)                                         \
  /* run-time compiled indirection: text not compiled / text left over */            \
  X(IndirectNameRequired, "orx_runtime_util", 1761)                                  \
  X(IndirectBreakTextLeft, "orx_runtime_util", 1826)                                 \
  X(IndirectBreakNotCompiled, "orx_runtime_util", 1832)                              \
  X(IndirectViewTextLeft, "orx_runtime_util", 1898)                                  \
  X(IndirectViewNotCompiled, "orx_runtime_util", 1904)                               \
  X(IndirectNewTextLeft, "orx_runtime_util", 1970)                                   \
  X(IndirectNewNotCompiled, "orx_runtime_util", 1976)                                \
  X(IndirectKillTextLeft, "orx_runtime_util", 2042)                                  \
  X(IndirectKillNotCompiled, "orx_runtime_util", 2048)                               \
  X(IndirectKvalueTextLeft, "orx_runtime_util", 2114)                                \
  X(IndirectKvalueNotCompiled, "orx_runtime_util", 2120)                             \
  X(IndirectKsubscriptsTextLeft, "orx_runtime_util", 2186)                           \
  X(IndirectKsubscriptsNotCompiled, "orx_runtime_util", 2192)                        \
  X(IndirectHangTextLeft, "orx_runtime_util", 2258)                                  \
  X(IndirectHangNotCompiled, "orx_runtime_util", 2264)                               \
  X(IndirectJobTextLeft, "orx_runtime_util", 2330)                                   \
  X(IndirectJobNotCompiled, "orx_runtime_util", 2336)                                \
  X(IndirectOpenTextLeft, "orx_runtime_util", 2402)                                  \
  X(IndirectOpenNotCompiled, "orx_runtime_util", 2408)                               \
  X(IndirectUseTextLeft, "orx_runtime_util", 2474)                                   \
  X(IndirectUseNotCompiled, "orx_runtime_util", 2480)                                \
  X(IndirectCloseTextLeft, "orx_runtime_util", 2546)                                 \
  X(IndirectCloseNotCompiled, "orx_runtime_util", 2552)                              \
  X(IndirectLockTextLeft, "orx_runtime_util", 2594)                                  \
  X(IndirectLockNotCompiled, "orx_runtime_util", 2599)                               \
  X(IndirectMergeTextLeft, "orx_runtime_util", 2660)                                 \
  X(IndirectMergeNotCompiled, "orx_runtime_util", 2666)                              \
  X(IndirectDoNotCompiled, "orx_runtime_util", 2742)                                 \
  X(IndirectGotoNotCompiled, "orx_runtime_util", 2818)                               \
  X(IndirectSetTextLeft, "orx_runtime_util", 2888)                                   \
  X(IndirectSetNotCompiled, "orx_runtime_util", 2894)                                \
  X(IndirectQuitTextLeft, "orx_runtime_util", 2945)                                  \
  X(IndirectQuitNotCompiled, "orx_runtime_util", 2951)                               \
  X(IndirectNameIndirectionTextLeft, "orx_runtime_util", 2986)                       \
  X(IndirectNameIndirectionNotCompiled, "orx_runtime_util", 2993)                    \
  X(IndirectReadTextLeft, "orx_runtime_util", 3062)                                  \
  X(IndirectReadNotCompiled, "orx_runtime_util", 3068)                               \
  X(IndirectWriteTextLeft, "orx_runtime_util", 3134)                                 \
  X(IndirectWriteNotCompiled, "orx_runtime_util", 3140)                              \
  X(IndirectIfTextLeft, "orx_runtime_util", 3207)                                    \
  X(IndirectIfNotCompiled, "orx_runtime_util", 3213)                                 \
  X(IndirectZzdumpTextLeft, "orx_runtime_util", 3262)                                \
  X(IndirectZzdumpNotCompiled, "orx_runtime_util", 3268)                             \
  X(IndirectZnspaceTextLeft, "orx_runtime_util", 3315)                               \
  X(IndirectZnspaceNotCompiled, "orx_runtime_util", 3321)                            \
  X(IndirectZprintTextLeft, "orx_runtime_util", 3368)                                \
  X(IndirectZprintNotCompiled, "orx_runtime_util", 3374)                             \
  X(IndirectZnewTextLeft, "orx_runtime_util", 3421)                                  \
  X(IndirectZnewNotCompiled, "orx_runtime_util", 3427)                               \
  X(IndirectZwriteTextLeft, "orx_runtime_util", 3474)                                \
  X(IndirectZwriteNotCompiled, "orx_runtime_util", 3480)                             \
  X(IndirectZtrapTextLeft, "orx_runtime_util", 3527)                                 \
  X(IndirectZtrapNotCompiled, "orx_runtime_util", 3533)                              \
  X(IndirectXecuteTextLeft, "orx_runtime_util", 3611)                                \
  X(IndirectXecuteNotCompiled, "orx_runtime_util", 3617)                             \
  /* FOR records and the reference dispatchers */                                    \
  X(FrameRecordNoMemory, "orx_runtime_util", 3675)                                   \
  X(RefDataTypedNumber, "orx_runtime_util", 3785)                                    \
  X(RefOrderTypedNumber, "orx_runtime_util", 3829)                                   \
  X(RefQueryTypedNumber, "orx_runtime_util", 3873)                                   \
  X(RefGetTypedNumber, "orx_runtime_util", 3917)                                     \
  X(RefValueGlobalUndefined, "orx_runtime_util", 3987)                               \
  X(RefSetBitTypedNumber, "orx_runtime_util", 4020)                                  \
  X(RefSetBitPositionTooSmall, "orx_runtime_util", 4026)                             \
  X(RefSetBitPositionTooLarge, "orx_runtime_util", 4030)                             \
  X(RefSetBitSsvn, "orx_runtime_util", 4051)                                         \
  X(RefSetTypedNumber, "orx_runtime_util", 4075)                                     \
  X(RefIncrementTypedNumber, "orx_runtime_util", 4122)                               \
  X(RefIncrementSsvn, "orx_runtime_util", 4143)                                      \
  X(RefKillTypedNumber, "orx_runtime_util", 4168)                                    \
  X(RefKillValueTypedNumber, "orx_runtime_util", 4215)                               \
  X(RefKillValueSsvn, "orx_runtime_util", 4238)                                      \
  X(RefKillSubscriptsTypedNumber, "orx_runtime_util", 4262)                          \
  X(RefKillSubscriptsSsvn, "orx_runtime_util", 4285)                                 \
  /* orx_local: local variables */                                                   \
  X(BindFormalNoStore, "orx_local", 219)                                             \
  X(LocalOrderBadDirection, "orx_local", 676)                                        \
  X(LocalQueryBadDirection, "orx_local", 1014)                                       \
  X(LocalNodeWithoutValue, "orx_local", 1151)                                        \
  X(LocalUndefined, "orx_local", 1254)                                               \
  X(StoreLocalSubscriptedNodeNoStore, "orx_local", 1419)                             \
  X(StoreLocalNameNodeNoStore, "orx_local", 1434)                                    \
  X(StoreLocalValueNoStoreAfterFree, "orx_local", 1463)                              \
  X(StoreLocalValueNoStore, "orx_local", 1478)                                       \
  X(StoreIntoNodeNoStoreAfterFree, "orx_local", 1521)                                \
  X(StoreIntoNodeNoStore, "orx_local", 1531)                                         \
  X(NewExclusiveNoStore, "orx_local", 2251)                                          \
  X(NewWithValueRegisterNoStore, "orx_local", 2695)                                  \
  X(NewWithValueNodeNoStore, "orx_local", 2743)                                      \
  X(NewWithValueStoreNoStore, "orx_local", 2751)                                     \
  X(DeclareNameNoStore, "orx_local", 2806)                                           \
  /* orx_global: the global access layer */                                          \
  X(GlobalGetUnknownNamespace, "orx_global", 90)                                     \
  X(GlobalGetNotMounted, "orx_global", 100)                                          \
  X(GlobalSetUnknownNamespace, "orx_global", 184)                                    \
  X(GlobalSetRootFailed, "orx_global", 197)                                          \
  X(GlobalSetNotMounted, "orx_global", 205)                                          \
  X(GlobalSetReadOnly, "orx_global", 209)                                            \
  X(GlobalDatafileNotWritten, "orx_global", 211)                                     \
  X(GlobalGetOrEmptyUnknownNamespace, "orx_global", 323)                             \
  X(GlobalGetOrEmptyNotMounted, "orx_global", 332)                                   \
  X(GlobalDataUnknownNamespace, "orx_global", 446)                                   \
  X(GlobalDataNotMounted, "orx_global", 455)                                         \
  X(GlobalOrderBadDirection, "orx_global", 520)                                      \
  X(GlobalOrderNoSubscripts, "orx_global", 528)                                      \
  X(GlobalOrderUnknownNamespace, "orx_global", 538)                                  \
  X(GlobalOrderNotMounted, "orx_global", 547)                                        \
  X(GlobalQueryBadDirection, "orx_global", 655)                                      \
  X(GlobalQueryUnknownNamespace, "orx_global", 669)                                  \
  X(GlobalQueryNotMounted, "orx_global", 678)                                        \
  X(GlobalIncrementUnknownNamespace, "orx_global", 794)                              \
  X(GlobalIncrementNotMounted, "orx_global", 803)                                    \
  X(GlobalIncrementReadOnly, "orx_global", 807)                                      \
  X(GlobalIncrementRootFailed, "orx_global", 818)                                    \
  X(GlobalSetBitUnknownNamespace, "orx_global", 895)                                 \
  X(GlobalSetBitNotMounted, "orx_global", 904)                                       \
  X(GlobalSetBitReadOnly, "orx_global", 908)                                         \
  X(GlobalSetBitRootFailed, "orx_global", 919)                                       \
  /* rt_linear: name text, references and their linear form */                      \
  X(NameTextNotText, "rt_linear", 60)                                                \
  X(NameTextBadEnvironment, "rt_linear", 116)                                        \
  X(QuotedLiteralTooLong, "rt_linear", 150)                                          \
  X(NameTextNoSubscript, "rt_linear", 187)                                           \
  X(NameTextTooManySubscripts, "rt_linear", 190)                                     \
  X(NameTextBadSubscriptDelimiter, "rt_linear", 194)                                 \
  X(NameTextNoParenthesis, "rt_linear", 204)                                         \
  X(LinearizeBadKind, "rt_linear", 230)                                              \
  X(LinearizeBadName, "rt_linear", 240)                                              \
  X(LinearizeBadNamespace, "rt_linear", 245)                                         \
  X(LinearizeBadSubscriptCount, "rt_linear", 250)                                    \
  X(LinearizeNoSubscript, "rt_linear", 255)                                          \
  X(LinearizeKeyTooLong, "rt_linear", 262)                                           \
  X(LinearNameTextTooLong, "rt_linear", 330)                                         \
  /* rt_naked: the naked indicator */                                                \
  X(NakedIndicatorNoRoom, "rt_naked", 1)                                             \
  X(NakedIndicatorNotGlobal, "rt_naked", 295)                                        \
  X(NakedIndicatorNoName, "rt_naked", 310)                                           \
  X(NakedIndicatorNoSubscripts, "rt_naked", 315)                                     \
  /* rt_lock_util: the LOCK command */                                               \
  X(LockBadArgumentList, "rt_lock_util", 880)                                        \
  X(LockSsvnReference, "rt_lock_util", 946)                                          \
  X(LockAreaFull, "rt_lock_util", 1010)                                              \
  X(LockCountLimit, "rt_lock_util", 1086)                                            \
  /* rt_transact: TSTART and TCOMMIT */                                              \
  X(TStartLevelLimit, "rt_transact", 91)                                             \
  X(TCommitOutsideTransaction, "rt_transact", 108)                                   \
  X(TCommitJournalNotWritten, "rt_transact", 120)                                    \
  X(TRollbackWithoutJournal, "rt_transact", 140)                                     \
  /* rt_upcalls: a lower layer's call into a layer the program lacks */             \
  X(UpcallMissing, "rt_upcalls", 1)                                                  \
  /* rt_merge: MERGE */                                                              \
  X(MergeTargetTooManySubscripts, "rt_merge", 1)                                     \
  X(MergeTargetNotVariable, "rt_merge", 60)                                          \
  X(MergeSourceNotVariable, "rt_merge", 68)                                          \
  X(MergeOverlapping, "rt_merge", 107)                                               \
  /* rt_zwrite: ZWRITE */                                                            \
  X(ZWriteSsvn, "rt_zwrite", 47)                                                     \
  /* rt_func_stack: the frame stack and $STACK */                                    \
  X(FrameStackFull, "rt_func_stack", 143)                                            \
  X(StackLevelTooSmall, "rt_func_stack", 405)                                        \
  /* orx_f_utils: $ZCONVERT, $ZVERSION, $NAME and literal quoting */                 \
  X(XmlEncodeTooLong, "orx_f_utils", 131)                                            \
  X(IHexDecodeTooLarge, "orx_f_utils", 281)                                          \
  X(IHexDecodeBadDigit, "orx_f_utils", 285)                                          \
  X(SHexEncodeTooLong, "orx_f_utils", 302)                                           \
  X(SHexDecodeBadLoneDigit, "orx_f_utils", 343)                                      \
  X(SHexDecodeBadFirstDigit, "orx_f_utils", 350)                                     \
  X(SHexDecodeBadSecondDigit, "orx_f_utils", 354)                                    \
  X(UrlEncodeTooLong, "orx_f_utils", 388)                                            \
  X(ZConvertBadArguments, "orx_f_utils", 637)                                        \
  X(ZVersionBadArgument, "orx_f_utils", 985)                                         \
  X(NameNegativeLevel, "orx_f_utils", 1021)                                          \
  X(NameBadLocalName, "orx_f_utils", 1040)                                           \
  X(NameLocalTooLong, "orx_f_utils", 1044)                                           \
  X(NameBadEnvironment, "orx_f_utils", 1068)                                         \
  X(NameEnvironmentTooLong, "orx_f_utils", 1072)                                     \
  X(NameBadGlobalName, "orx_f_utils", 1086)                                          \
  X(NameGlobalTooLong, "orx_f_utils", 1090)                                          \
  X(NameBadSsvnName, "orx_f_utils", 1110)                                            \
  X(NameSsvnTooLong, "orx_f_utils", 1114)                                            \
  X(NameInt32SubscriptTooLong, "orx_f_utils", 1158)                                  \
  X(NameInt64SubscriptTooLong, "orx_f_utils", 1175)                                  \
  X(NameDoubleSubscriptTooLong, "orx_f_utils", 1188)                                 \
  X(NameStringSubscriptTooLong, "orx_f_utils", 1203)                                 \
  /* first and last of the length checks of literal quoting */                       \
  X(LiteralTooLongFirstCheck, "orx_f_utils", 1478)                                   \
  X(LiteralTooLongLastCheck, "orx_f_utils", 1576)                                    \
  X(Base64EncodeTooLong, "orx_f_utils", 1681)                                        \
  X(Base64DecodeTooLong, "orx_f_utils", 1822)                                        \
  X(PackS1Int32OutOfRange, "orx_f_utils", 1853)                                      \
  X(PackS1Int64OutOfRange, "orx_f_utils", 1858)                                      \
  X(PackS2Int32OutOfRange, "orx_f_utils", 1871)                                      \
  X(PackS2Int64OutOfRange, "orx_f_utils", 1876)                                      \
  X(PackS4Int64OutOfRange, "orx_f_utils", 1886)                                      \
  X(PackU1Int32OutOfRange, "orx_f_utils", 1913)                                      \
  X(PackU1Int64OutOfRange, "orx_f_utils", 1918)                                      \
  X(PackU2Int32OutOfRange, "orx_f_utils", 1931)                                      \
  X(PackU2Int64OutOfRange, "orx_f_utils", 1936)                                      \
  X(PackU4Int32OutOfRange, "orx_f_utils", 1948)                                      \
  X(PackU4Int64OutOfRange, "orx_f_utils", 1959)                                      \
  X(PackBadKind, "orx_f_utils", 1977)                                                \
  X(UnpackS1TooShort, "orx_f_utils", 1997)                                           \
  X(UnpackS2TooShort, "orx_f_utils", 2007)                                           \
  X(UnpackS4TooShort, "orx_f_utils", 2017)                                           \
  X(UnpackS8TooShort, "orx_f_utils", 2027)                                           \
  X(UnpackU1TooShort, "orx_f_utils", 2037)                                           \
  X(UnpackU2TooShort, "orx_f_utils", 2047)                                           \
  X(UnpackU4TooShort, "orx_f_utils", 2065)                                           \
  X(UnpackF4NotFinite, "orx_f_utils", 2074)                                          \
  X(UnpackF4TooShort, "orx_f_utils", 2080)                                           \
  X(UnpackF8NotFinite, "orx_f_utils", 2089)                                          \
  X(UnpackF8TooShort, "orx_f_utils", 2095)                                           \
  /* rt_func_concat: string concatenation */                                         \
  X(ConcatTooLong, "rt_func_concat", 35)                                             \
  /* rt_func_extract: $EXTRACT */                                                    \
  X(ExtractSetPaddedTooLong, "rt_func_extract", 183)                                 \
  X(ExtractSetTooLong, "rt_func_extract", 206)                                       \
  /* rt_func_piece: $PIECE */                                                        \
  /* the six length checks of SET $PIECE */                                          \
  X(PieceSetTooLong1, "rt_func_piece", 97)                                           \
  X(PieceSetTooLong2, "rt_func_piece", 112)                                          \
  X(PieceSetTooLong3, "rt_func_piece", 136)                                          \
  X(PieceSetTooLong4, "rt_func_piece", 147)                                          \
  X(PieceSetTooLong5, "rt_func_piece", 204)                                          \
  X(PieceSetTooLong6, "rt_func_piece", 210)                                          \
  /* rt_func_replace: $REPLACE */                                                    \
  /* the four length checks of $REPLACE */                                           \
  X(ReplaceTooLong1, "rt_func_replace", 156)                                         \
  X(ReplaceTooLong2, "rt_func_replace", 169)                                         \
  X(ReplaceTooLong3, "rt_func_replace", 181)                                         \
  X(ReplaceTooLong4, "rt_func_replace", 195)                                         \
  /* rt_func_qsubscript: $QSUBSCRIPT */                                              \
  X(QSubscriptSetBadPosition, "rt_func_qsubscript", 51)                              \
  X(QSubscriptSetEmptyName, "rt_func_qsubscript", 78)                                \
  X(QSubscriptSetEmptySsvnName, "rt_func_qsubscript", 89)                            \
  X(QSubscriptSetEmptyGlobalName, "rt_func_qsubscript", 105)                         \
  X(QSubscriptBadPosition, "rt_func_qsubscript", 324)                                \
  /* rt_func_zconvert: $ZCONVERT range and Base64 checks */                          \
  X(PackS1NotWholeInRange, "rt_func_zconvert", 166)                                  \
  X(PackS2NotWholeInRange, "rt_func_zconvert", 168)                                  \
  X(PackS4NotWholeInRange, "rt_func_zconvert", 170)                                  \
  X(PackS8NotWholeInRange, "rt_func_zconvert", 172)                                  \
  X(PackU1NotWholeInRange, "rt_func_zconvert", 174)                                  \
  X(PackU2NotWholeInRange, "rt_func_zconvert", 176)                                  \
  X(PackU4NotWholeInRange, "rt_func_zconvert", 178)                                  \
  X(Base64DecodeBadCharacter, "rt_func_zconvert", 530)                               \
  X(Base64DecodeSymbolAfterPadding, "rt_func_zconvert", 532)                         \
  X(Base64DecodeTruncated, "rt_func_zconvert", 540)                                  \
  X(Base64DecodeExcessPadding, "rt_func_zconvert", 541)                              \
  X(PackF4OutOfRange, "rt_func_zconvert", 588)                                       \
  /* rt_func_text: $TEXT */                                                          \
  X(TextNegativeOffset, "rt_func_text", 57)                                          \
  X(TextNamespaceNotFound, "rt_func_text", 188)                                      \
  /* rt_pcre: pattern match and the $ZPCRE functions */                              \
  /* ZPcreReplaceTooLongN: the six length checks of $ZPCREREPLACE */                 \
  X(ZPcreReplaceTooLong1, "rt_pcre", 148)                                            \
  X(ZPcreReplaceCompileFailed, "rt_pcre", 325)                                       \
  X(ZPcreReplaceStudyFailed, "rt_pcre", 337)                                         \
  X(ZPcreReplaceTooLong2, "rt_pcre", 400)                                            \
  X(ZPcreReplaceTooLong3, "rt_pcre", 412)                                            \
  X(ZPcreReplaceTooLong4, "rt_pcre", 453)                                            \
  X(ZPcreReplaceTooLong5, "rt_pcre", 476)                                            \
  X(ZPcreReplaceTooLong6, "rt_pcre", 499)                                            \
  X(ZPcreMatchCompileFailed, "rt_pcre", 554)                                         \
  X(ZPcreSearchCompileFailed, "rt_pcre", 633)                                        \
  X(ZPcreSearchStudyFailed, "rt_pcre", 644)                                          \
  X(PatternCompileFailed, "rt_pcre", 917)                                            \
  X(PatternNotValid, "rt_pcre", 929)                                                 \
  X(PatternMatchTooComplex, "rt_pcre", 941)                                          \
  X(ZPcreMatchExecFailed, "rt_pcre", 951)                                            \
  X(ZPcreSearchExecFailed, "rt_pcre", 952)                                           \
  X(ZPcreSearchTooLong, "rt_pcre", 953)                                              \
  X(ZPcreReplaceExecFailed, "rt_pcre", 954)                                          \
  /* orx_ssvn: the structured system variables */                                    \
  X(SsvnUnknownFunction, "orx_ssvn", 1)                                              \
  X(SsvnUnknownValue, "orx_ssvn", 2)                                                 \
  X(SsvnUnknownKill, "orx_ssvn", 3)                                                  \
  X(SsvnSetRefused, "orx_ssvn", 4)                                                   \
  X(SsvnSubscriptCount, "orx_ssvn", 5)                                               \
  X(SsvnQueryTooLong, "orx_ssvn", 6)                                                 \
  X(SsvnLockBadName, "orx_ssvn", 10)                                                 \
  X(SsvnLockNoEntry, "orx_ssvn", 11)                                                 \
  X(SsvnRoutineBadName, "orx_ssvn", 20)                                              \
  X(SsvnRoutineValue, "orx_ssvn", 21)                                                \
  X(SsvnGlobalBadName, "orx_ssvn", 30)                                               \
  X(SsvnGlobalDataValue, "orx_ssvn", 31)                                             \
  X(SsvnGlobalNamespace, "orx_ssvn", 32)                                             \
  X(SsvnGlobalNotMounted, "orx_ssvn", 33)                                            \
  X(SsvnGlobalValue, "orx_ssvn", 34)                                                 \
  X(SsvnJobDirection, "orx_ssvn", 40)                                                \
  X(SsvnJobKill, "orx_ssvn", 41)                                                     \
  X(SsvnDeviceDataValue, "orx_ssvn", 50)                                             \
  X(SsvnDeviceDirection, "orx_ssvn", 51)                                             \
  X(SsvnDeviceValue, "orx_ssvn", 52)                                                 \
  X(SsvnDeviceKill, "orx_ssvn", 53)                                                  \
  X(SsvnZSystemFunction, "orx_ssvn", 60)                                             \
  X(SsvnZSystemValue, "orx_ssvn", 61)                                                \
  X(SsvnZSystemKill, "orx_ssvn", 62)                                                 \
  /* rt_func_fnumber: $FNUMBER */                                                    \
  X(FNumberPlusWithP, "rt_func_fnumber", 118)                                        \
  X(FNumberMinusWithP, "rt_func_fnumber", 125)                                       \
  X(FNumberCommaWithPoint, "rt_func_fnumber", 132)                                   \
  X(FNumberPointWithComma, "rt_func_fnumber", 139)                                   \
  X(FNumberTWithP, "rt_func_fnumber", 147)                                           \
  X(FNumberPWithSignOrT, "rt_func_fnumber", 155)                                     \
  X(FNumberBadCode, "rt_func_fnumber", 161)                                          \
  /* rt_func_justify: $JUSTIFY */                                                    \
  X(JustifyTooWide, "rt_func_justify", 57)                                           \
  /* rt_func_random: $RANDOM */                                                      \
  X(RandomBelowOne, "rt_func_random", 29)                                            \
  /* rt_func_zbits: the $ZBIT functions */                                           \
  X(ZBitsEmpty, "rt_func_zbits", 1)                                                  \
  X(ZBitsHeaderWithoutBits, "rt_func_zbits", 2)                                      \
  X(ZBitStrLength, "rt_func_zbits", 3)                                               \
  X(ZBitGetPosition, "rt_func_zbits", 4)                                             \
  X(ZBitSetPosition, "rt_func_zbits", 5)                                             \
  X(ZBitFindStart, "rt_func_zbits", 6)                                               \
  X(ZBitExtractStart, "rt_func_zbits", 7)                                            \
  X(ZBitExtractCount, "rt_func_zbits", 8)                                            \
  X(ZBitExtractRange, "rt_func_zbits", 9)                                            \
  X(ZBitRotDirection, "rt_func_zbits", 10)                                           \
  X(ZBitCatTooLong, "rt_func_zbits", 11)                                             \
  /* rt_func_zboolean: $ZBOOLEAN */                                                  \
  X(ZBooleanFirstFraction, "rt_func_zboolean", 1)                                    \
  X(ZBooleanSecondFraction, "rt_func_zboolean", 2)                                   \
  X(ZBooleanFirstTooLarge, "rt_func_zboolean", 3)                                    \
  X(ZBooleanSecondTooLarge, "rt_func_zboolean", 4)                                   \
  /* rt_func_zlc: $ZWCHAR, $ZLCHAR and $ZQCHAR */                                    \
  X(ZPackTooLong, "rt_func_zlc", 1)                                                  \
  /* rt_func_zdate: $ZDATE, $ZDATEH, $ZTIME and $ZTIMEH */                        \
  X(ZDateBadFormat, "rt_func_zdate", 1)                                              \
  X(ZDateNoTemplate, "rt_func_zdate", 2)                                             \
  X(ZDateDayOutOfRange, "rt_func_zdate", 3)                                          \
  X(ZDateTimeOutOfRange, "rt_func_zdate", 4)                                         \
  X(ZDateTooLong, "rt_func_zdate", 5)                                                \
  X(ZDateHBadFormat, "rt_func_zdate", 6)                                             \
  X(ZDateHNotParsed, "rt_func_zdate", 7)                                             \
  X(ZDateHBadDate, "rt_func_zdate", 8)                                               \
  X(ZTimeBadFormat, "rt_func_zdate", 9)                                              \
  X(ZTimeOutOfRange, "rt_func_zdate", 10)                                            \
  X(ZTimeHBadFormat, "rt_func_zdate", 11)                                            \
  X(ZTimeHNotParsed, "rt_func_zdate", 12)                                            \
  X(ZTimeHBadTime, "rt_func_zdate", 13)                                              \
  /* rt_func_bit: the $BIT bit strings */                                            \
  X(BitStringNotString, "rt_func_bit", 71)                                           \
  X(BitStringTooShort, "rt_func_bit", 74)                                            \
  X(BitStringCountTooLarge, "rt_func_bit", 78)                                       \
  X(BitStringPlainLength, "rt_func_bit", 86)                                         \
  X(BitStringPackedLength, "rt_func_bit", 89)                                        \
  X(BitPositionTooSmall, "rt_func_bit", 231)                                         \
  X(BitPositionTooLarge, "rt_func_bit", 232)                                         \
  X(BitFindBadDirection, "rt_func_bit", 260)                                         \
  X(BitSetPositionOutOfRange, "rt_func_bit", 318)                                    \
  /* rt_lists: the $LIST element format and the $LIST functions */                   \
  X(ListEncodeNotValue, "rt_lists", 41)                                              \
  X(ListEncodeNotFinite, "rt_lists", 44)                                             \
  X(ListEncodeExponentTooLarge, "rt_lists", 49)                                      \
  X(ListEncodeExponentTooSmall, "rt_lists", 51)                                      \
  X(ListEncodeTooLong, "rt_lists", 58)                                               \
  X(ListStepShortHeader, "rt_lists", 212)                                            \
  X(ListStepTooLong, "rt_lists", 215)                                                \
  X(ListReadNothing, "rt_lists", 236)                                                \
  X(ListReadShortHeader, "rt_lists", 238)                                            \
  X(ListReadUndefined, "rt_lists", 241)                                              \
  X(ListReadTooLong, "rt_lists", 242)                                                \
  X(ListReadNoType, "rt_lists", 243)                                                 \
  X(ListReadShortString, "rt_lists", 252)                                            \
  X(ListReadNoIntegerData, "rt_lists", 256)                                          \
  X(ListReadNoExponent, "rt_lists", 260)                                             \
  X(ListReadBadType, "rt_lists", 273)                                                \
  X(ListBadFrom, "rt_lists", 290)                                                    \
  X(ListBadTo, "rt_lists", 294)                                                      \
  X(ListEmptyNoValue, "rt_lists", 298)                                               \
  X(ListBeyondEnd, "rt_lists", 305)                                                  \
  X(ListGetBadPosition, "rt_lists", 331)                                             \
  X(ListDataBadPosition, "rt_lists", 352)                                            \
  X(ListSetFirstTooLong, "rt_lists", 384)                                            \
  X(ListSetBadPosition, "rt_lists", 391)                                             \
  X(ListSetTooLong, "rt_lists", 398)                                                 \
  X(ListSetRestTooLong, "rt_lists", 414)                                             \
  X(ListSetRangeBadFrom, "rt_lists", 424)                                            \
  X(ListSetRangeTooLong, "rt_lists", 436)                                            \
  X(ListToStringTooLong, "rt_lists", 470)                                            \
  /* rt_dev: the device table, OPEN, USE and CLOSE */                                \
  X(OpenBadMnemonicSpace, "rt_dev", 135)                                             \
  X(OpenEmptyName, "rt_dev", 155)                                                    \
  X(OpenNameTooLong, "rt_dev", 156)                                                  \
  X(OpenNameHasNul, "rt_dev", 157)                                                   \
  X(OpenUdpUnimplemented, "rt_dev", 327)                                             \
  X(OpenLptUnimplemented, "rt_dev", 361)                                             \
  X(OpenUnknownKind, "rt_dev", 453)                                                  \
  X(UseNotOpen, "rt_dev", 572)                                                       \
  X(UseBadMnemonicSpace, "rt_dev", 589)                                              \
  X(DeviceTableNoMemory, "rt_dev", 790)                                              \
  X(DeviceTableFull, "rt_dev", 810)                                                  \
  X(SetXYNegative, "rt_dev", 1391)                                                   \
  X(DeviceHeapNoMemory, "rt_dev", 1500)                                              \
  /* rt_dev_dll: the host-callback device */                                         \
  X(HostStatusRead, "rt_dev_dll", 54)                                                \
  X(HostStatusWrite, "rt_dev_dll", 56)                                               \
  X(HostStatusEndOfFile, "rt_dev_dll", 58)                                           \
  X(HostStatusDevice, "rt_dev_dll", 60)                                              \
  X(HostReadStrEndOfFile, "rt_dev_dll", 227)                                         \
  X(HostReadCharEndOfFile, "rt_dev_dll", 273)                                        \
  /* rt_dev_file: the file device */                                                 \
  X(FilePositionNotFile, "rt_dev_file", 95)                                          \
  X(FileReadNotReadable, "rt_dev_file", 530)                                         \
  X(FileReadFailed1, "rt_dev_file", 580)                                             \
  X(FileReadEndOfFile1, "rt_dev_file", 621)                                          \
  X(FileReadFailed2, "rt_dev_file", 651)                                             \
  X(FileReadEndOfFile2, "rt_dev_file", 698)                                          \
  X(FileReadCharNotReadable, "rt_dev_file", 716)                                     \
  X(FileReadCharFailed, "rt_dev_file", 732)                                          \
  X(FileReadCharEndOfFile, "rt_dev_file", 751)                                       \
  X(FileWriteStrNotWritable, "rt_dev_file", 765)                                     \
  X(FileWriteStrFailed, "rt_dev_file", 802)                                          \
  X(FileWriteCharNotWritable, "rt_dev_file", 829)                                    \
  X(FileWriteCharFailed, "rt_dev_file", 847)                                         \
  X(FileWriteFFNotWritable, "rt_dev_file", 885)                                      \
  X(FileWriteTabNotWritable, "rt_dev_file", 903)                                     \
  X(FileWriteTabFailed1, "rt_dev_file", 921)                                         \
  X(FileWriteTabFailed2, "rt_dev_file", 936)                                         \
  X(FileWriteNLNotWritable, "rt_dev_file", 950)                                      \
  X(FileWriteNLFailed1, "rt_dev_file", 964)                                          \
  X(FileWriteNLFailed2, "rt_dev_file", 972)                                          \
  X(FileLockNoSize, "rt_dev_file", 1037)                                             \
  X(FileLockBadOffset, "rt_dev_file", 1096)                                          \
  X(FileLockEmptyType, "rt_dev_file", 1105)                                          \
  X(FileLockBadType, "rt_dev_file", 1119)                                            \
  X(FilePosBadOffset, "rt_dev_file", 1217)                                           \
  /* rt_dev_file: failures of the file system that the file device reports */       \
  X(FilePositionNotOpen, "rt_dev_file", 1232)                                        \
  X(FileFlushFailed, "rt_dev_file", 1240)                                            \
  X(FileDiscardSeekFailed, "rt_dev_file", 1248)                                      \
  X(FileUseTruncateFailed, "rt_dev_file", 1256)                                      \
  X(FileLockFailed, "rt_dev_file", 1264)                                             \
  X(FilePosSeekFailed, "rt_dev_file", 1272)                                          \
  X(FileCloseTruncateFailed, "rt_dev_file", 1280)                                    \
  X(FileCloseFailed, "rt_dev_file", 1288)                                            \
  X(FileDeleteFailed, "rt_dev_file", 1296)                                           \
  X(FileRenameFailed, "rt_dev_file", 1305)                                           \
  /* rt_dev_pipe: the pipe device */                                                 \
  X(PipeReadNotReadable, "rt_dev_pipe", 428)                                         \
  X(PipeReadPollFailedText, "rt_dev_pipe", 515)                                      \
  X(PipeReadEndOfFile, "rt_dev_pipe", 613)                                           \
  X(PipeReadPollFailedBinary, "rt_dev_pipe", 654)                                    \
  X(PipeReadCharNotReadable, "rt_dev_pipe", 771)                                     \
  X(PipeReadCharPollFailed, "rt_dev_pipe", 823)                                      \
  X(PipeReadCharEndOfFile, "rt_dev_pipe", 896)                                       \
  X(PipeWriteStrNotWritable, "rt_dev_pipe", 909)                                     \
  X(PipeWriteStrClosed, "rt_dev_pipe", 918)                                          \
  X(PipeWriteStrFailed, "rt_dev_pipe", 938)                                          \
  X(PipeWriteCharNotWritable, "rt_dev_pipe", 956)                                    \
  X(PipeWriteCharClosed, "rt_dev_pipe", 965)                                         \
  X(PipeWriteCharFailed, "rt_dev_pipe", 985)                                         \
  X(PipeWriteTabNotWritable, "rt_dev_pipe", 1015)                                    \
  X(PipeWriteTabClosed, "rt_dev_pipe", 1024)                                         \
  X(PipeWriteTabFailed, "rt_dev_pipe", 1047)                                         \
  X(PipeWriteNLNotWritable, "rt_dev_pipe", 1062)                                     \
  X(PipeWriteNLClosed, "rt_dev_pipe", 1071)                                          \
  X(PipeWriteNLFailed1, "rt_dev_pipe", 1089)                                         \
  X(PipeWriteNLFailed2, "rt_dev_pipe", 1101)                                         \
  X(PipeWriteFFNotWritable, "rt_dev_pipe", 1220)                                     \
  X(PipeWriteFFClosed, "rt_dev_pipe", 1229)                                          \
  X(TcpAcceptFailed, "rt_dev_tcp", 200)                                              \
  /* rt_dev_tcp: the TCP device */                                                   \
  X(TcpSocketHandleNotTcp, "rt_dev_tcp", 226)                                        \
  X(TcpSocketHandleOfNotTcp, "rt_dev_tcp", 243)                                      \
  X(TcpAcceptedSocketNotTcp, "rt_dev_tcp", 257)                                      \
  X(TcpAcceptedSocketOfNotTcp, "rt_dev_tcp", 288)                                    \
  X(TcpSendFailed, "rt_dev_tcp", 443)                                                \
  X(TcpPeerClosedMain, "rt_dev_tcp", 918)                                            \
  X(TcpPeerClosedAccepted, "rt_dev_tcp", 928)                                        \
  X(TcpReadNoSocket, "rt_dev_tcp", 971)                                              \
  X(TcpReadNotReadable, "rt_dev_tcp", 976)                                           \
  X(TcpReadPollFailed, "rt_dev_tcp", 1080)                                           \
  X(TcpReadEndOfFile, "rt_dev_tcp", 1123)                                            \
  X(TcpReadRecvFailed, "rt_dev_tcp", 1137)                                           \
  X(TcpReadCharPollFailedFirst, "rt_dev_tcp", 1233)                                  \
  X(TcpReadCharNotReadable, "rt_dev_tcp", 1239)                                      \
  X(TcpReadCharTimedPollFailed, "rt_dev_tcp", 1284)                                  \
  X(TcpReadCharTimedEndOfFile, "rt_dev_tcp", 1303)                                   \
  X(TcpReadCharTimedRecvFailed, "rt_dev_tcp", 1319)                                  \
  X(TcpReadCharPollFailed, "rt_dev_tcp", 1375)                                       \
  X(TcpReadCharEndOfFile, "rt_dev_tcp", 1394)                                        \
  X(TcpReadCharRecvFailed, "rt_dev_tcp", 1410)                                       \
  X(TcpWriteStrNotWritable, "rt_dev_tcp", 1440)                                      \
  X(TcpWriteStrNoSocket, "rt_dev_tcp", 1444)                                         \
  X(TcpWriteCharNotWritable, "rt_dev_tcp", 1479)                                     \
  X(TcpWriteCharNoSocket, "rt_dev_tcp", 1483)                                        \
  X(TcpWriteTabNotWritable, "rt_dev_tcp", 1531)                                      \
  X(TcpWriteTabNoSocket, "rt_dev_tcp", 1536)                                         \
  X(TcpWriteNLNotWritable, "rt_dev_tcp", 1568)                                       \
  X(TcpWriteNLNoSocket, "rt_dev_tcp", 1573)                                          \
  /* rt_dev_com: the serial port device */                                           \
  X(ComReadNotReadable, "rt_dev_com", 271)                                           \
  X(ComReadWaitFailed, "rt_dev_com", 379)                                            \
  X(ComReadCharNotReadable, "rt_dev_com", 455)                                       \
  X(ComReadCharWaitFailed, "rt_dev_com", 519)                                        \
  X(ComWriteStrNotWritable, "rt_dev_com", 533)                                       \
  X(ComWriteCharNotWritable, "rt_dev_com", 547)                                      \
  X(ComWriteTabNotWritable, "rt_dev_com", 562)                                       \
  X(ComWriteNLNotWritable, "rt_dev_com", 581)                                        \
  X(ComWriteFailed, "rt_dev_com", 620)                                               \
  X(ComBadBaud, "rt_dev_com", 784)                                                   \
  X(ComBadDtr, "rt_dev_com", 818)                                                    \
  X(ComBadRts, "rt_dev_com", 833)                                                    \
  X(ComBadByteSize, "rt_dev_com", 848)                                               \
  X(ComBadParity, "rt_dev_com", 863)                                                 \
  X(ComBadStopBits, "rt_dev_com", 888)                                               \
  X(ComBadXonLim, "rt_dev_com", 903)                                                 \
  X(ComBadXoffLim, "rt_dev_com", 918)                                                \
  X(ComBadEvtChar, "rt_dev_com", 927)                                                \
  X(ComBadXonChar, "rt_dev_com", 938)                                                \
  X(ComBadXoffChar, "rt_dev_com", 949)                                               \
  X(ComBadBufSize, "rt_dev_com", 995)                                                \
  X(ComWaitEventNotCom, "rt_dev_com", 1061)                                          \
  X(ComEscapeFunctionNotCom, "rt_dev_com", 1135)                                     \
  X(ComModemStatusNotCom, "rt_dev_com", 1151)                                        \
  /* rt_dev_prn: the printer device */                                               \
  X(PrnWriteFailed, "rt_dev_prn", 310)                                               \
  X(PrnReadRefused, "rt_dev_prn", 445)                                               \
  X(PrnReadCharRefused, "rt_dev_prn", 451)                                           \
  /* rt_dev_prn: handing the finished document over at CLOSE */                     \
  X(PrnOutputFileCloseFailed, "rt_dev_prn", 520)                                     \
  X(PrnCommandNotStarted, "rt_dev_prn", 528)                                         \
  X(PrnCommandTookNoBytes, "rt_dev_prn", 536)                                        \
  X(PrnCommandDidNotEnd, "rt_dev_prn", 544)                                          \
  X(PrnCommandFailed, "rt_dev_prn", 552)                                             \
  /* rt_dev_store: the variable-store device */                                      \
  X(StoreDeviceReadWhileWriting, "rt_dev_store", 184)                                \
  X(StoreDeviceReadEndOfFileEol, "rt_dev_store", 237)                                \
  X(StoreDeviceReadEndOfFileText, "rt_dev_store", 336)                               \
  X(StoreDeviceReadEndOfFileBinary, "rt_dev_store", 418)                             \
  X(StoreDeviceReadCharWhileWriting, "rt_dev_store", 440)                            \
  X(StoreDeviceReadCharEndOfFile, "rt_dev_store", 472)                               \
  X(StoreDeviceWriteStrWhileReading, "rt_dev_store", 492)                            \
  X(StoreDeviceWriteCharWhileReading, "rt_dev_store", 509)                           \
  X(StoreDeviceWriteTabWhileReading, "rt_dev_store", 545)                            \
  X(StoreDeviceWriteNLWhileReading, "rt_dev_store", 581)                             \
  X(StoreDeviceWriteFFWhileReading, "rt_dev_store", 658)                             \
  /* rt_zdll: Eval, $ZDLL libraries and external device libraries */                 \
  X(ZdllLoadNameTooLong, "rt_zdll", 343)                                             \
  X(ZdllLoadFailed, "rt_zdll", 382)                                                  \
  X(ZdllLoadNoExport, "rt_zdll", 388)                                                \
  X(ZdllLoadBadArgCount, "rt_zdll", 395)                                             \
  X(ZdllUnloadNameTooLong, "rt_zdll", 424)                                           \
  X(ZdllUnloadTooManyArgs, "rt_zdll", 450)                                           \
  X(ZdllCallTooFewArgs, "rt_zdll", 460)                                              \
  X(ZdllCallNameTooLong, "rt_zdll", 465)                                             \
  X(ZdllCallListedLoadFailed, "rt_zdll", 482)                                        \
  X(ZdllCallListedNoExport, "rt_zdll", 492)                                          \
  X(ZdllCallUnlistedLoadFailed, "rt_zdll", 515)                                      \
  X(ZdllCallUnlistedNoExport, "rt_zdll", 522)                                        \
  X(ZdllBadSubcommand, "rt_zdll", 543)                                               \
  X(ZdllNoSuchFunction, "rt_zdll", 570)                                              \
  X(ZdllCallFailed, "rt_zdll", 590)                                                  \
  X(EvalExpressionSyntax, "rt_zdll", 850)                                            \
  X(ExtDeviceBadName, "rt_zdll", 2763)                                               \
  X(ExtDeviceNameTooLong, "rt_zdll", 2770)                                           \
  X(ExtDeviceLoadFailed, "rt_zdll", 2792)                                            \
  X(ExtDeviceNoExport, "rt_zdll", 2799)                                              \
  X(ExtDeviceNoOpen, "rt_zdll", 2812)                                                \
  X(ExtDeviceOpenRefused, "rt_zdll", 2820)                                           \
  X(ExtDeviceStatusRead, "rt_zdll", 2929)                                            \
  X(ExtDeviceStatusWrite, "rt_zdll", 2931)                                           \
  X(ExtDeviceStatusEndOfFile, "rt_zdll", 2933)                                       \
  X(ExtDeviceStatusDevice, "rt_zdll", 2935)                                          \
  X(ExtDeviceReadStrEndOfFile, "rt_zdll", 3024)                                      \
  X(ExtDeviceReadCharEndOfFile, "rt_zdll", 3066)                                     \
  /* Places of the library's own that no earlier release numbered. */                \
  /* rt_error: the error raisers themselves */                                       \
  X(ECodeTrap, "rt_error", 1)                                                        \
  /* orx_frame: the frame stack's heap texts */                                      \
  X(FrameTextNoMemory, "orx_frame", 1)                                               \
  /* rt_func_view: the $VIEW dispatcher */                                           \
  X(ViewUnknownGroup, "rt_func_view", 1)                                             \
  X(ViewTooFewArguments, "rt_func_view", 2)                                          \
  X(ViewRouNoSelector, "rt_func_view", 3)                                            \
  X(ViewRouBadSelector, "rt_func_view", 4)                                           \
  X(ViewRouArgumentCount, "rt_func_view", 5)                                         \
  X(ViewFileUnknownFunction, "rt_func_view", 181)                                    \
  X(ViewFileArgumentCount, "rt_func_view", 182)                                      \
  X(ViewJournalBadFunction, "rt_func_view", 191)                                     \
  X(ViewJournalArgumentCount, "rt_func_view", 192)                                   \
  X(ViewLockNoSuchFunction, "rt_func_view", 201)                                     \
  X(ViewLockArgumentCount, "rt_func_view", 202)                                      \
  X(ViewProcNoSuchFunction, "rt_func_view", 211)                                     \
  X(ViewProcArgumentCount, "rt_func_view", 212)                                      \
  X(ViewProcOwnJob, "rt_func_view", 213)                                             \
  X(ViewProcPriorityRefused, "rt_func_view", 214)                                    \
  X(ViewProcResultTooLong, "rt_func_view", 215)                                      \
  X(ViewErrorBadFunction, "rt_func_view", 221)                                       \
  X(ViewErrorArgumentCount, "rt_func_view", 222)                                     \
  X(ViewErrorNoText, "rt_func_view", 223)                                            \
  X(ViewDevNoSuchFunction, "rt_func_view", 231)                                      \
  X(ViewDevArgumentCount, "rt_func_view", 232)                                       \
  X(ViewDevNotOpen, "rt_func_view", 233)                                             \
  X(ViewLogBadFunction, "rt_func_view", 241)                                         \
  X(ViewLogArgumentCount, "rt_func_view", 242)                                       \
  X(ViewDumpKeySourceNotBuilt, "rt_func_view", 281)                                  \
  /* rt_func_view_perf: the $VIEW("PERF") group */                                   \
  X(ViewPerfNoSuchFunction, "rt_func_view_perf", 1)                                  \
  X(ViewPerfArgumentCount, "rt_func_view_perf", 2)                                   \
  X(ViewPerfBadCounter, "rt_func_view_perf", 3)                                      \
  /* db_export: writing a global's blocks into a block export file */              \
  X(ExportBadBlockType, "db_export", 1)                                              \
  /* db_import: re-inserting the records of a block export file */                \
  X(ImportNotMounted, "db_import", 1)                                                \
  X(ImportReadOnly, "db_import", 2)                                                  \
  X(ImportDatafileNotWritten, "db_import", 3)                                        \
  X(ImportRootFailed, "db_import", 4)                                                \
  /* rt_func_view_export: $VIEW("DB",25..29) */                                      \
  X(ViewExportNoNamespace, "rt_func_view_export", 1)                                 \
  X(ViewImportNoNamespace, "rt_func_view_export", 2)                                 \
  X(ViewExportListSubscripts, "rt_func_view_export", 3)                              \
  /* orx_routine_slots: a pool operand outside the routine's literal pool */         \
  X(PoolOffsetOutside, "orx_routine_slots", 1)                                       \
  X(PoolValueOutside, "orx_routine_slots", 2)                                        \
  /* rt_func_view_db: the $VIEW("DB") group */                                       \
  X(ViewDbTooFewArguments, "rt_func_view_db", 101)                                   \
  X(ViewDbNoSuchFunction, "rt_func_view_db", 102)                                    \
  X(ViewDbArgumentCount, "rt_func_view_db", 103)                                     \
  X(ViewDbNoSuchDatabase, "rt_func_view_db", 104)                                    \
  X(ViewDbNegativeBlock, "rt_func_view_db", 105)                                     \
  X(ViewDbBlockBeyondEnd, "rt_func_view_db", 106)                                    \
  X(ViewDbBadPath, "rt_func_view_db", 107)                                           \
  X(ViewDbBadMegabytes, "rt_func_view_db", 108)                                      \
  X(ViewDbCreatePathExists, "rt_func_view_db", 109)                                  \
  X(ViewDbExtendInUse, "rt_func_view_db", 110)                                       \
  X(ViewDbExtendNotDatafile, "rt_func_view_db", 111)                                 \
  X(ViewDbGrowNotWritable, "rt_func_view_db", 112)                                   \
  X(ViewDbGrowBadCount, "rt_func_view_db", 113)                                      \
  X(ViewDbGrowAtLimit, "rt_func_view_db", 114)                                       \
  X(ViewDbWriteReadOnly, "rt_func_view_db", 115)                                     \
  X(ViewDbAllocateReadOnly, "rt_func_view_db", 116)                                  \
  X(ViewDbFreeReadOnly, "rt_func_view_db", 117)                                      \
  X(ViewDbDatafileNotWritten, "rt_func_view_db", 118)                                \
  X(ViewDbNotSupported, "rt_func_view_db", 119)                                      \
  X(ViewDbBadBlockType, "rt_func_view_db", 120)                                      \
  X(ViewDbPermanentBlock, "rt_func_view_db", 121)                                    \
  X(ViewDbNameListTooLong, "rt_func_view_db", 122)                                   \
  X(ViewDbReadOnlyVm, "rt_func_view_db", 123)                                        \
  /* db_block_admin: raw block reads of the database administration */               \
  X(AdminBlockReadFailed, "db_block_admin", 1)                                       \
  /* db_journal: the journal buffer */                                               \
  X(JournalBufferNoMemory, "db_journal", 1)

// Bodies of functions whose owning work is not done yet raise UNIMPLEMENTED
// (Z error 11) from a place of their own: the stem of the file that will own
// the function and a number unique within this list, then what the place
// leaves undone as M names it (several names apart by ", "), the detail of
// its UNIMPLEMENTED error. The README's list of what an M line cannot do yet
// holds these names.
// `ORX_UNIMPLEMENTED` (rt_error.h) is the only way to raise from these places.
#define ORX_UNIMPLEMENTED_PLACES(X)

namespace orx {

// A plain aggregate that is filled in member order by the table's expansion, as
// ErrorPlace{"rt_var", 263}. Swapping the members would stop the rows from compiling, and a member
// added in front or between would break them too. It must stay usable in constant expressions,
// because each place is a constexpr object. Copying is cheap, a pointer and a number, which is why
// the raisers take it by value. It must be complete before the table is expanded below.
struct ErrorPlace {
  const char* file;  // source file stem, such as "rt_var"
  // Has meaning only together with the stem. The number 1, for example, stands in the rows of
  // rt_job, db_buf_mgr and rt_upcalls, so code that looks for one certain place must compare both
  // members. The compiler checks that identifiers differ, but not that two rows of one stem have
  // different numbers; a new row needs a number that its stem does not use yet, or two failures
  // would report the same place.
  int32_t line;
};

namespace place {
// Turns X(StringStackFull, "rt_var", 263) into inline constexpr ErrorPlace
// StringStackFull{"rt_var", 263}; with the semicolon inside the macro, because the rows are
// separated by blanks only. The trailing "..." lets one macro serve both lists: it is empty for
// the three-column rows and takes up the M name of the four-column rows, which is not used here.
// inline makes each constant a single object shared by all source files that include the header;
// without it each source file would have its own copy.
#define ORX_DEFINE_PLACE(id, stem, line, ...) inline constexpr ErrorPlace id{stem, line};
// Expands the table inside namespace place, which keeps several hundred short identifiers out of
// orx itself; ECodeTrap, for instance, is both a place here and an enumerator of ZErrorCode. The
// unimplemented places go into the same namespace, so an identifier may not appear in both lists:
// the second definition would not compile. A mistyped place at a raise fails to compile as well,
// as no constant has that name.
ORX_ERROR_PLACES(ORX_DEFINE_PLACE)
ORX_UNIMPLEMENTED_PLACES(ORX_DEFINE_PLACE)
#undef ORX_DEFINE_PLACE
}  // namespace place

// The M name of each unimplemented place, under the place's identifier.
namespace unimplemented_name {
// Uses only the first and last columns of a row, and defines a text constant under the same
// identifier as the row's place. There is no "..." here, so a row must have exactly four columns:
// one that lacks its M name would pass the place expansion above but fails at this one. Several
// names separated by ", " still count as one column, because the comma is inside the string
// literal. Defining an empty text would compile, but RaiseUnimplemented then shows no detail.
#define ORX_DEFINE_UNIMPLEMENTED_NAME(id, stem, line, what) inline constexpr const char* id = what;
// Reads the same list a second time, so a place and its M name come from one row and cannot get
// out of step. The separate namespace lets both constants have the same identifier, which
// ORX_UNIMPLEMENTED relies on: it puts its one argument after place:: and after
// unimplemented_name::. The main table is left out because its rows have no name column;
// ORX_UNIMPLEMENTED with an ordinary place such as StringStackFull therefore does not compile.
ORX_UNIMPLEMENTED_PLACES(ORX_DEFINE_UNIMPLEMENTED_NAME)
#undef ORX_DEFINE_UNIMPLEMENTED_NAME
}  // namespace unimplemented_name

}  // namespace orx
