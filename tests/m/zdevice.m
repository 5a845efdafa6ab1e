; External device libraries: |Zname|parameters is served by Zname.so beside the VM library.
S $ET="U 0 W ""trap "",$EC,"" "",$ZE,"" "",$V(""ERR"",1),! S $EC="""""
O "|ZTEST|abc" U "|ZTEST|abc" W "hi" C "|ZTEST|abc"
; Reads: two values, then end of input; with end-of-file trapping on, ENDOFFILE.
O "|ZTEST|r" U "|ZTEST|r" R a,b#1 S e=$ZEOF U 0 W a," ",b," ",e,!
U "|ZTEST|r" R c U 0 W "not reached",!
U "|ZTEST|r" S e=$ZEOF U 0 W "zeof ",e,! C "|ZTEST|r"
; READ *x, $X/$Y, SET $X (SET $Y: the library has no SetY), $KEY, $ZA, $ZB.
O "|ZTEST|c" U "|ZTEST|c" R *c1,*c2 W "12345" S x1=$X W ! S $X=7,$Y=9 S x2=$X,y=$Y,$KEY="k" S k=$KEY,za=$ZA,zb=$ZB U 0 W c1," ",c2," ",x1," ",x2," ",y," ",k," ",za," ",zb,!
U "|ZTEST|c" R *c3 U 0 W "not reached",!
; WRITE *n, ?n, # and USE and CLOSE parameters reach the library.
U "|ZTEST|c":(/CLOSESTATUS=0:/X) W *65,?12,#
C "|ZTEST|c":(/A:/B)
; Statuses: 2 is WRITE, 5 is the user error DEVICE5, a throw is DEVICE; the device stays open.
O "|ZTEST|s" U "|ZTEST|s" W "fail2"
U "|ZTEST|s" W "fail5"
U "|ZTEST|s" W "throw"
U "|ZTEST|s" W "after" U 0 W "still open",!
; A Close that fails still closes: the name can be opened again.
U "|ZTEST|s":(/CLOSESTATUS=2) C "|ZTEST|s"
O "|ZTEST|s"::0 W "reopened ",$T,! C "|ZTEST|s"
; An operation that closes its own device through the VM: the library stays
; loaded until the operation has returned, and the name is free afterwards.
O "|ZTEST|n" U "|ZTEST|n" W "closeme" W "on the principal device",! O "|ZTEST|n"::0 W "reopened ",$T,! C "|ZTEST|n"
; A refused OPEN: timed, $TEST is 0; untimed, DEVICE; nothing stays open.
O "|ZTEST|refuse"::1 W "refused ",$T,!
O "|ZTEST|refuse"
O "|ZTEST|throw"
U "|ZTEST|refuse"
O "|ZTEST|t"::2.5 W "timed ",$T,! C "|ZTEST|t"
O "|ZTEST|t"::-1 W "negative ",$T,! C "|ZTEST|t"
; Names and libraries that do not serve (file names are case-sensitive).
O "|ZTEST"
O "|ZMISSING|x"
O "|ztest|x"
O "|ZNOEXPORT|x"
O "|ZNOOPEN|x"
O "|Z"_$TR($J("",300)," ","a")_"|x"
; The log the library kept, line by line.
S $ET="S $EC="""" U 0 W ""log end"",!"
O "|FILE|ztest.log" U "|FILE|ztest.log" F  R l U 0 W "log: ",l,! U "|FILE|ztest.log"
