; Structured system variables: ^$LOCK, ^$ROUTINE, ^$GLOBAL, ^$JOB, ^$DEVICE, ^$ZSYSTEM.
; ^$LOCK: $DATA, the value, $ORDER both ways, $QUERY and KILL over the lock table.
L ^X(1) W $D(^$LOCK("^X")),$D(^$LOCK("^X(1)")),"[",$G(^$LOCK("^X")),"]" L +^X W $D(^$L("^X")),!
W ^$LOCK("^X")=($J_":1"),$D(^$LOCK("^X(1)"),V),(V=($J_":1")),!
L (^X,^X(1),^X("a",2),^A,b)
S S="" F  S S=$O(^$LOCK(S)) Q:S=""  W S," "
W !
S S="" F  S S=$O(^$LOCK(S),-1) Q:S=""  W S," "
W !,$Q(^$LOCK("")),"|",$Q(^$LOCK("^X(1)")),"|",$Q(^$LOCK("^X(1)"),-1),!
S Q=$Q(^$LOCK("")) F  S Q=$Q(@Q) Q:Q=""  W Q," "
W !
K ^$LOCK("^X") W $D(^$LOCK("^X")),$D(^$LOCK("^X(1)")),!
L  W "[",$O(^$LOCK("")),"]",!
; ^$ROUTINE over ^ROUTINE, leaving the naked indicator where it was.
S ^ROUTINE("AB",1)=" Q",^ROUTINE("AB")=1,^ROUTINE("%Z",1)=" Q",^ROUTINE("ZZ",1)=" Q",^N(1,2)=5
W $D(^$ROUTINE("AB")),$D(^$R("ZZ")),$D(^$ROUTINE("NO")),!
S S="" F  S S=$O(^$ROUTINE(S)) Q:S=""  W S," "
W !,$O(^$ROUTINE(""),-1),"|",$Q(^$ROUTINE("AB")),"|",$Q(^$ROUTINE("ZZ")),"|",$R,!
K ^$ROUTINE("ZZ") W $D(^ROUTINE("ZZ")),$D(^$ROUTINE("ZZ")),!
K ^ROUTINE
; ^$GLOBAL over the global directory, percent globals first.
S ^B(1)=2,^A=1,^%P=3
S S="" F  S S=$O(^$GLOBAL(S)) Q:S=""  W S," "
W !,$O(^$GLOBAL("^B"),-1),"|",$O(^$G("A")),"|",$O(^$GLOBAL("^|""%sys""|A")),"|",$Q(^$GLOBAL("^A")),!
W $D(^$GLOBAL("^A")),$D(^$GLOBAL("^NOPE")) K ^$GLOBAL("^B") W $D(^B),$D(^$GLOBAL("^B")),!
; ^$JOB: the running job.
W $O(^$JOB(""))=$J,"|",$O(^$JOB($J)),"|",$Q(^$JOB(""))=("^$JOB("""_$J_""")"),"|",$D(^$JOB($J)),"|",$G(^$JOB($J)),"|",!
; ^$DEVICE over the open devices.
O "|NULL|b","|NULL|a"
S S="" F  S S=$O(^$DEVICE(S)) Q:S=""  W:S'=$P S," "
W !,$D(^$DEVICE("|NULL|a")),$D(^$DEVICE("|NULL|c")),"|",$Q(^$DEVICE("|NULL|a")),!
C "|NULL|a","|NULL|b"
; Refusals.
S ^$GLOBAL("^A")=1
K ^$JOB(1)
K ^$DEVICE("|NULL|a")
W $D(^$ZSYSTEM(1))
W ^$ROUTINE("AB")
W $D(^$ROUTINE("1A"))
W $O(^$JOB(""),-1)
W "end",!
