; $VIEW("FILE") from M lines, on a scratch folder inside the test's own
; working folder: folders, kinds, sizes, time stamps, deleting, renaming,
; copying, attributes, the file system, trees and programs.
S $ET="W $EC,! S $EC="""""
; 16 makes one folder, whose parent must exist; 21 runs a command line in a
; folder and gives its exit code.
W $V("FILE",16,"scratch"),$V("FILE",16,"scratch"),$V("FILE",16,"scratch/a/b"),$V("FILE",16,"scratch/a"),$V("FILE",16,"scratch/a/b"),!
W $V("FILE",21,"printf hello > f.txt","","scratch"),$V("FILE",21,"sh -c 'exit 3'","",""),!
; 1: 1 file, 2 folder (also written with a closing slash), 0 absent.
W $V("FILE",1,"scratch"),$V("FILE",1,"scratch/"),$V("FILE",1,"scratch/f.txt"),$V("FILE",1,"scratch/none"),$V("FILE",1,"/"),!
; 5: the size of a file; empty for a folder or an absent path.
W $V("FILE",5,"scratch/f.txt"),"|",$V("FILE",5,"scratch"),"|",$V("FILE",5,"scratch/none"),"|",!
; 2, 3, 4: $HOROLOG form, within the hour of daylight saving from $H; empty when absent.
S h=$H,h=$P(h,",")*86400+$P(h,",",2) F n=2,3,4 S t=$V("FILE",n,"scratch/f.txt") W t?1.N1","1.N," ",$ZABS(h-($P(t,",")*86400+$P(t,",",2)))<3700," [",$V("FILE",n,"scratch/none"),"] "
W !
; 9: copies a file; an existing target makes it fail unless the fifth argument is 0.
W $V("FILE",9,"scratch/f.txt","scratch/g.txt"),$V("FILE",9,"scratch/f.txt","scratch/g.txt"),$V("FILE",9,"scratch/f.txt","scratch/g.txt",1),$V("FILE",9,"scratch/f.txt","scratch/g.txt",0),!
; 8: renames; an existing target is never replaced.
W $V("FILE",8,"scratch/g.txt","scratch/h.txt"),$V("FILE",8,"scratch/h.txt","scratch/f.txt"),$V("FILE",1,"scratch/g.txt"),$V("FILE",1,"scratch/h.txt"),!
; 6 deletes a file (not a folder), 7 an empty folder.
W $V("FILE",6,"scratch/h.txt"),$V("FILE",6,"scratch/h.txt"),$V("FILE",6,"scratch/a"),$V("FILE",7,"scratch/a"),$V("FILE",7,"scratch/a/b"),$V("FILE",7,"scratch/a"),!
; 10 and 19: D folder, H a name beginning with ".", R not writable; -1 when absent.
W $V("FILE",10,"scratch"),"|",$V("FILE",10,"scratch/f.txt"),"|",$V("FILE",10,"scratch/none"),"|"
W $V("FILE",19,"scratch/f.txt","rA"),$V("FILE",10,"scratch/f.txt"),$V("FILE",19,"scratch/f.txt","HS"),"|",$V("FILE",10,"scratch/f.txt"),"|",$V("FILE",19,"scratch/none",""),!
W $V("FILE",9,"scratch/f.txt","scratch/.hidden"),$V("FILE",10,"scratch/.hidden"),!
; 11: an existing path is its own short form. 22: the full path of a file.
W $V("FILE",11,"scratch/f.txt"),"|",$V("FILE",11,"scratch/none"),"|",!
S p=$V("FILE",22,"scratch/a/../f.txt") W $E(p)," ",$E(p,$L(p)-13,$L(p)),"|",$V("FILE",22,"scratch"),"|",$V("FILE",22,"scratch/none"),"|",!
; 12: the one root; 13: the kind of the file system of a path; 14: its total and free bytes.
W $V("FILE",12)," ",$V("FILE",13,"scratch/none")," ",$V("FILE",13,"/dev/shm")," ",",FIXED,REMOTE,RAMDISK,REMOVABLE,CDROM,"[(","_$V("FILE",13,"scratch")_","),!
S s=$V("FILE",14,"scratch") W s?1.N1","1.N," ",$P(s,",")'<$P(s,",",2)," [",$V("FILE",14,"scratch/none"),"]",!
; 17 copies and 18 moves files and trees, into a folder that exists; 15 deletes a tree.
W $V("FILE",16,"scratch/t"),$V("FILE",16,"scratch/t/u"),$V("FILE",9,"scratch/f.txt","scratch/t/u/leaf"),!
W $V("FILE",17,"scratch/t","scratch/c"),$V("FILE",5,"scratch/c/u/leaf"),$V("FILE",17,"scratch/t","scratch/c"),$V("FILE",1,"scratch/c/t/u/leaf"),$V("FILE",17,"scratch/t","scratch/t/u"),!
W $V("FILE",18,"scratch/c","scratch/m"),$V("FILE",1,"scratch/c"),$V("FILE",5,"scratch/m/t/u/leaf"),$V("FILE",18,"scratch/f.txt","scratch/m"),$V("FILE",1,"scratch/m/f.txt"),!
W $V("FILE",15,"scratch/m"),$V("FILE",1,"scratch/m"),$V("FILE",15,"scratch/m"),!
; A path holding a NUL byte is refused: the folder before the NUL stays.
W $V("FILE",1,"scratch"_$C(0)),$V("FILE",15,"scratch"_$C(0)_"x"),$V("FILE",10,"scratch"_$C(0)),$V("FILE",1,"scratch"),!
; 20 starts a program and does not wait: its process id.
S p=$V("FILE",20,"echo started > started.txt","","scratch") W p>0 F i=1:1:600 Q:$V("FILE",1,"scratch/started.txt")=1  H .1
W $V("FILE",1,"scratch/started.txt"),$V("FILE",20,"true","","scratch/none"),$V("FILE",21,"","",""),!
W $V("FILE",15,"scratch"),$V("FILE",1,"scratch"),!
; The argument counts each sub-function takes; every other count, and every
; n outside 1 to 22, raises FUNCTION.
S all=",""s/n/x"",""s/n/x"",""s/n/x"",""s/n/x""",$ET="S e(n,a)=$EC,$EC="""",r=""-"""
F n=0:1:23 F a=2:1:6 S r="" X "S r=$V(""FILE"","_n_$E(all,1,a-2*8)_")" I r'="-" S ok(n)=$G(ok(n))_a
F n=0:1:23 W n,":",$G(ok(n))," "
W !,e(0,2)," ",e(1,2)," ",e(1,4)," ",e(23,3)," ",e(9,6),!
S $ET="W $EC,! S $EC="""""
W $V("FILE")
W $V("FILE",1,"a","b")
W "end",!
