; $ZDLL: extension libraries found beside the VM library by their bare name.
S $ET="U 0 W ""trap "",$EC,"" "",$V(""ERR"",1),"" "",$V(""ERR"",3),! S $EC="""""
W "before ",$V("ERR",3),!
; CALL of a library not loaded: loaded for the call only.
W $ZDLL("CALL","libzdll_demo.so","ADD",2,3),!
W $ZDLL("call","libzdll_demo.so","ADD",2.5,"1.25abc"),!
W ($ZDLL("CALL","libzdll_demo","CONCAT","ab",12,"-",$C(0),"z")=("ab12-"_$C(0)_"z")),!
W $ZDLL("CALL","libzdll_demo.so","ARGC"),",",$ZDLL("CALL","libzdll_demo.so","ARGC",1,2,3,4),!
S x=$ZDLL("CALL","libzdll_demo.so","BIG") W $L(x),!
; LOAD twice keeps one entry and calls "ZDLL" once; a name in other case is the same entry.
W "[",$ZDLL("LOAD","libzdll_demo.so"),"]",! S x=$ZDLL("load","LIBZDLL_DEMO.SO")
W $ZDLL("CALL","LibZdll_Demo.so","EXPORTCALLS"),!
; A function name is matched with its case.
W $ZDLL("CALL","libzdll_demo.so","add",1,2),!
W $ZDLL("CALL","libzdll_demo.so","NOSUCH"),!
; Return codes: non-zero is FUNCTION and stays readable in $VIEW("ERR",3).
W $ZDLL("CALL","libzdll_demo.so","RET",0)," ",$V("ERR",3),!
W $ZDLL("CALL","libzdll_demo.so","RET",7),!
W "after ",$V("ERR",3),!
; A function that throws: FUNCTION, and the return code is -1.
W $ZDLL("CALL","libzdll_demo.so","THROW"),!
W "thrown ",$V("ERR",3),!
W $ZDLL("CALL","libzdll_demo.so","BADVALUE"),!
; Two libraries side by side; unloading one leaves the other.
S x=$ZDLL("LOAD","libzdll_other.so") W $ZDLL("CALL","libzdll_other.so","TAG"),$ZDLL("CALL","libzdll_demo.so","TAG"),!
S x=$ZDLL("UNLOAD","libzdll_other.so") W $ZDLL("CALL","libzdll_demo.so","EXPORTCALLS"),!
; UNLOAD, then a CALL loads it afresh (the library's own state starts over).
S x=$ZDLL("UNLOAD") W $ZDLL("CALL","libzdll_demo.so","EXPORTCALLS"),!
S x=$ZDLL("LOAD","libzdll_demo.so") W "reloaded ",$ZDLL("CALL","libzdll_demo.so","EXPORTCALLS"),! S x=$ZDLL("UNLOAD","libzdll_demo.so")
S x=$ZDLL("UNLOAD","never-loaded.so") W "unload of an unknown name [",x,"]",!
; Errors of the sub-commands.
W $ZDLL("LOAD"),!
W $ZDLL("LOAD","a","b"),!
W $ZDLL("LOAD",$TR($J("",260)," ","a")),!
W $ZDLL("UNLOAD","a","b"),!
W $ZDLL("UNLOAD",$TR($J("",260)," ","a")),!
W $ZDLL("CALL","libzdll_demo.so"),!
W $ZDLL("CALL",$TR($J("",260)," ","a"),"ADD"),!
W $ZDLL("FETCH","libzdll_demo.so"),!
W $ZDLL("LOADX","libzdll_demo.so"),!
; Libraries that do not load or have no "ZDLL" export.
W $ZDLL("LOAD","libzdll_missing.so"),!
W $ZDLL("CALL","libzdll_missing.so","ADD"),!
W $ZDLL("CALL","libzdll_noexport.so","ADD"),!
W $ZDLL("LOAD","libzdll_noexport.so"),!
W $ZDLL("CALL","libzdll_noexport.so","ADD"),!
W $ZDLL("LOAD",""),!
S x=$ZDLL("UNLOAD")
; A listed library that failed to load is tried again by LOAD and by CALL.
W $ZDLL("LOAD","libzdll_missing.so"),!
W $ZDLL("CALL","LIBZDLL_MISSING.SO","ADD"),!
; The VMInterface from inside a function: an undefined local is status 4 and no error.
K u S v="val" W $ZDLL("CALL","libzdll_demo.so","GETLOCAL","u"),"|",$ZDLL("CALL","libzdll_demo.so","GETLOCAL","v"),!
W $ZDLL("CALL","libzdll_demo.so","EXEC","S w=42"),",",w,!
; An error of the nested line that trap code handled is over; one still
; standing in $ECODE is raised at the $ZDLL call (no value is written).
W $ZDLL("CALL","libzdll_demo.so","EXEC","S w=zzundef"),!
S $ET="" W $ZDLL("CALL","libzdll_demo.so","EXEC","S w=zzundef"),!
W "ecode ",$EC," ",$V("ERR",1),!
S $EC=""
; A function that unloads its own library through the VM: the unload waits
; until the function has returned; a later CALL loads the library afresh.
S x=$ZDLL("LOAD","libzdll_demo.so") W $ZDLL("CALL","libzdll_demo.so","EXEC","S y=$ZDLL(""UNLOAD"")"),!
W "fresh ",$ZDLL("CALL","libzdll_demo.so","EXPORTCALLS"),!
W "end",!
