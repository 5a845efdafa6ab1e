; The PIPE device, running commands through /bin/sh.
S $ET="U 0 W $EC,"" "",$ZE,! S $EC="""""
; A command's output, read line by line.
O "|PIPE|echo hi":"R" U "|PIPE|echo hi" R x U 0 W x,!
C "|PIPE|echo hi"
; What is written to cat comes back; the first READ ends cat's input.
S p="|PIPE|cat" O p:"RW" U p W "one",!,"two",! R a,b U 0 W a,"-",b,!
; At the end of cat's output READ raises ENDOFFILE (TrapOnEof is on).
U p R c
; A WRITE after the first READ raises WRITE.
U p W "late"
C p
; A last line without its line end is returned with $ZEOF 1; the next READ
; raises ENDOFFILE.
S p="|PIPE|printf 'first\nlast'" O p:"R" U p R a,b S z=$ZEOF U 0 W a,"/",b," ",z,!
U p R c
C p
; A timed READ on a silent child returns "" with $TEST 0; TERMINATE ends it.
S p="|PIPE|sleep 30" O p:"R" U p R x:1 S t=$T U 0 W "[",x,"] ",t,! C p:/TERMINATE
; Binary mode with a terminator, and READ *.
S p="|PIPE|printf 'a;b;Z'" O p:("RB":";") U p R a,b,*c U 0 W a,b,c,!
C p
; Keyword parameters; USE turns a text device into a binary one with a terminator.
S p="|PIPE|printf 'x|y'" O p:(/MODE="R":/TERM="|") U p:(/MODE="B":/TERM="|") R a S k=$KEY U 0 W a," ",k,!
C p
; A write to a child that has ended raises WRITE, and the job goes on.
S p="|PIPE|exit 0" O p:"W" H 1 U p W "x"
C p W "still here",!
; A name with a NUL byte is refused, and so is one longer than the name field.
O "|PIPE|echo a"_$C(0)_"b":"R"
O "|PIPE|echo "_$J("",500):"R"
; A working directory that does not exist: the child cannot start.
O "|PIPE|pwd":("R"::"/nonexistent/dir"):2 W $T,!
